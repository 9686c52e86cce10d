#include "oemidruncontroller.h"

#include "oemidtabsteps.h"
#include "oemidvariant.h"

#include "device/devicebatch.h"
#include "device/deviceprotocol.h"
#include "device/heldrows.h"

OemidRunController::OemidRunController(DeviceBatch &batch, QObject *parent) : QObject(parent), m_batch(batch)
{
    connect(&m_batch, &DeviceBatch::finished, this, &OemidRunController::finished);
}

namespace
{
/// How long a camera may take to answer on its new address (the firmware and logo runs' wait).
constexpr int kCameraMoveWaitMs = 1500;
} // namespace

bool OemidRunController::start(const OemidRunOptions &options, const std::vector<int> &rows, QString *problem)
{
    problem->clear();
    if (options.setOemid) {
        *problem = OemidWriter::assignedOemidProblem(options.assignedOemid);
        if (!problem->isEmpty())
            return false;
    }
    OemidTabOptions steps;
    steps.setOemid = options.setOemid;
    steps.allowRepeat = options.allowRepeat;
    steps.modifyIp = options.modifyIp;
    const SettingsChoice choice = options.settings;

    OemidWriterParams writer;
    writer.assignedOemid = options.assignedOemid;
    writer.variant = OemidVariant::oemidTab();
    writer.records = options.records;
    writer.password = options.password;
    writer.message = options.message;

    BatchPlan plan;
    plan.rows = rows;
    // The one-second pause after the search, then the devices one at a time in table order.
    plan.options.startDelayMs = 1000;
    plan.options.spacingMs = 0;
    plan.options.maxParallel = 1;
    plan.job = [steps, choice, writer, changeIp = options.changeAddress,
                password = options.password](BatchContext &ctx) {
        // The job holds its row's session until it ends, whatever happens to the table meanwhile.
        HeldRows held(ctx.rows(), ctx.row());
        const BoundRows bound(held, ctx.rows().generation());
        NetSdkOemid sdk;
        OemidWriter oemid(writer, sdk, bound);
        NetSdkSettings settingsSdk;
        // The settings' texts go under "Status", so that "Destribe" keeps the OEMID step's result.
        DeviceSettings settings(settingsSdk, bound, Field::Oemid);
        OemidTabSteps::Hooks hooks;
        if (changeIp)
            hooks.changeIp = [changeIp, password, bound, &ctx](int row) {
                // The device is about to move: its session ends first.
                bound.takeSession(row).reset();
                const int changed = changeIp(row, password);
                // A camera takes its new address only after answering the change; the login that
                // follows waits for it, as the firmware and logo runs wait for every device.
                DEV_INFO moved;
                if (changed >= 1 && bound.device(row, &moved) && DeviceProtocol::isOnvif(moved) &&
                    !ctx.sleepFor(kCameraMoveWaitMs))
                    return 0;
                return changed;
            };
        if (choice.any())
            hooks.settings = [&settings, &choice](int row) { settings.apply(row, choice); };
        OemidTabSteps(steps, oemid, bound, hooks).run(ctx.row());
    };
    return m_batch.start(std::move(plan));
}
