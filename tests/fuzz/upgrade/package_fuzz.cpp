// libFuzzer target: inspecting an upgrade package (the zip directory, its member names, its
// InstallDesc read straight from the archive), with the bounds of a real inspection scaled down so
// that a run stays fast. Nothing of a package is ever unpacked.
#include "fuzztemp.h"
#include "upgrade/upgradepackage.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string package = fuzztemp::write("package.bin", data, size);
    UpgradePackage::Limits limits;
    limits.unpackedBytes = 4 << 20;
    limits.entries = 64;
    limits.installDescBytes = 64 << 10;
    UpgradePackage::inspect(QString::fromStdString(package), limits);
    return 0;
}
