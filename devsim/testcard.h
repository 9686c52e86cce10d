/*
 * testcard.h - the picture a simulated device gives: a JPEG test card naming the device, and what a
 * faulty device gives instead. Shared by the ONVIF snapshot and the SDK capture command.
 */
#pragma once

#include <cstdint>
#include <string>

namespace devsim
{

class Device;

/// What goes on a test card; each line is drawn as it is (lower case shown as upper case).
struct TestCardText {
    std::string hostName;
    std::string mac;
    std::string firmware;
    std::string time; ///< "2026-12-14 01:02:03 UTC"
    int channel = 0;
};

/// A baseline JPEG of width x height (both 64..1920) with colour bars and the text; empty on failure.
std::string testCardJpeg(const TestCardText &text, int width, int height);

/// The same JPEG grown to at least `bytes` with comment segments: still a valid picture, only large.
std::string paddedJpeg(const std::string &jpeg, size_t bytes);

/// What a device answers to a picture request, its faults applied.
struct Snapshot {
    bool available = false; ///< false: the device has no picture ("snapshot": "none")
    std::string bytes;      ///< the body as served
    int delayMs = 0;        ///< how long the device takes before answering
};

/// The size a "tooLarge" snapshot grows to: beyond any sane client's cap.
constexpr size_t kOversizeSnapshot = 5u << 20;

/// How many channels a device gives pictures of: a DVR 4, an NVR 8, anything else 1.
int pictureChannels(const Device &device);

/// The device's picture of one channel now (channel 0 for a camera).
Snapshot takeSnapshot(const Device &device, int channel);

} // namespace devsim
