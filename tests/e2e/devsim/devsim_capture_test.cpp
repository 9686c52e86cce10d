// The capture command through the real SDK client against the simulator: a picture per channel of
// recorders and cameras, and each picture fault answered by its own code, never a hang.

#include "devsimfleet.h"
#include "jpegcheck.h"
#include "netsdk/netsdk.h"
#include "testfiles.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <vector>

using namespace devsimtest;

namespace
{

// This test's own loopback range and ports.
const char kBase[] = "127.0.78.10";
const int kPort = 48567;
const int kSearchPort = 48569;

std::string ipOf(int i)
{
    return "127.0.78." + std::to_string(10 + i);
}

class DevsimCapture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        H264_DVR_Init(nullptr, 0);
        H264_DVR_SetConnectTime(1500, 1);
        H264_DVR_SetSearchPort(kSearchPort);
    }
    static void TearDownTestSuite() { H264_DVR_Cleanup(); }
    void TearDown() override { sim.stop(); }

    void startFleet(Json::Value devices)
    {
        ASSERT_NE(std::getenv("TALLOW_DEVSIM"), nullptr) << "run through ctest (TALLOW_DEVSIM)";
        for (Json::ArrayIndex i = 0; i < devices.size(); ++i) {
            char mac[24];
            std::snprintf(mac, sizeof mac, "00:78:00:00:00:%02x", unsigned(i & 0xff));
            devices[i]["mac"] = mac;
            devices[i]["ip"] = ipOf(int(i));
        }
        Json::Value root;
        root["devices"] = devices;
        writeFile(dir / "fleet.json", Json::StyledWriter().write(root));
        DevsimOptions o;
        o.fleetFile = QString::fromStdString(dir / "fleet.json");
        o.baseIp = QString::fromLatin1(kBase);
        o.port = kPort;
        o.searchPort = kSearchPort;
        ASSERT_TRUE(sim.start(o)) << sim.error().toStdString();
    }

    long login(int i)
    {
        H264_DVR_DEVICEINFO info;
        int error = 0;
        const long h = H264_DVR_Login(ipOf(i).c_str(), kPort, "admin", "", &info, 1, &error);
        EXPECT_GT(h, 0) << ipOf(i) << " error " << error;
        return h;
    }

    TempDir dir;
    DevsimFleet sim;
};

Json::Value device(const char *host, int type, const char *snapshotFault = nullptr, int delayMs = 0)
{
    Json::Value d;
    d["hostName"] = host;
    d["deviceType"] = type;
    if (snapshotFault)
        d["faults"]["snapshot"] = snapshotFault;
    if (delayMs)
        d["faults"]["snapshotDelayMs"] = delayMs;
    return d;
}

struct Shot {
    long result = 0;
    long lastError = 0;
    std::string bytes;
    std::chrono::milliseconds took{0};
};

Shot capture(long handle, int channel, int bufLen = NETSDK_MAX_PICTURE, int waitMs = 3000)
{
    std::vector<char> buf(size_t(bufLen) + 16, '\x5a');
    int len = -1;
    const auto t0 = std::chrono::steady_clock::now();
    Shot s;
    s.result = H264_DVR_CatchPicBuffer(handle, channel, buf.data(), bufLen, &len, waitMs);
    s.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    s.lastError = H264_DVR_GetLastError();
    if (s.result == 1 && len > 0 && len <= bufLen)
        s.bytes.assign(buf.data(), size_t(len));
    EXPECT_TRUE(s.result == 1 || len == 0) << "a failed capture reports no length";
    // Nothing written past the caller's buffer.
    for (size_t i = size_t(bufLen); i < buf.size(); ++i)
        EXPECT_EQ(buf[i], '\x5a');
    return s;
}

TEST_F(DevsimCapture, EveryChannelOfEveryKindOfDevice)
{
    Json::Value fleet(Json::arrayValue);
    fleet.append(device("nvr-a", 4)); // 8 channels
    fleet.append(device("dvr-b", 1)); // 4
    fleet.append(device("ipc-c", 0)); // 1
    startFleet(fleet);
    struct Case {
        int dev, channel;
        long result;
    };
    const Case cases[] = {
        {0, 0, 1},
        {0, 7, 1},
        {0, 8, NETSDK_ERR_PARAM},
        {1, 3, 1},
        {1, 4, NETSDK_ERR_PARAM},
        {2, 0, 1},
        {2, 1, NETSDK_ERR_PARAM},
    };
    std::vector<std::string> pictures;
    for (const Case &c : cases) {
        const long h = login(c.dev);
        const Shot s = capture(h, c.channel);
        EXPECT_EQ(s.result, c.result) << "device " << c.dev << " channel " << c.channel;
        if (c.result == 1) {
            const jpegcheck::Picture p = jpegcheck::decode(s.bytes);
            ASSERT_TRUE(p.ok) << p.error;
            EXPECT_EQ(p.width, 640);
            EXPECT_EQ(p.height, 360);
            pictures.push_back(s.bytes);
        } else {
            EXPECT_EQ(s.lastError, c.result);
            // A refused channel leaves the login usable.
            EXPECT_EQ(capture(h, 0).result, 1);
        }
        H264_DVR_Logout(h);
    }
    // Each device and channel gives its own card (the text differs), not one picture for all.
    for (size_t i = 0; i < pictures.size(); ++i)
        for (size_t j = i + 1; j < pictures.size(); ++j)
            EXPECT_NE(pictures[i], pictures[j]) << i << " and " << j;
    EXPECT_EQ(H264_DVR_CatchPicBuffer(0, 0, nullptr, 0, nullptr, 1000), NETSDK_ERR_PARAM);
}

TEST_F(DevsimCapture, PictureFaults)
{
    Json::Value fleet(Json::arrayValue);
    fleet.append(device("not-jpeg", 4, "notJpeg"));
    fleet.append(device("too-large", 4, "tooLarge"));
    fleet.append(device("none", 4, "none"));
    fleet.append(device("slow", 4, nullptr, 2500));
    fleet.append(device("healthy", 4));
    startFleet(fleet);
    struct Case {
        const char *what;
        int dev;
        int bufLen, waitMs;
        long result;
        int maxMs;
    };
    const Case cases[] = {
        {"an error page instead of a JPEG", 0, NETSDK_MAX_PICTURE, 3000, NETSDK_ERR_NOT_JPEG, 2000},
        {"a picture beyond the limit", 1, NETSDK_MAX_PICTURE, 3000, NETSDK_ERR_PROTOCOL, 2000},
        {"no picture at all", 2, NETSDK_MAX_PICTURE, 3000, NETSDK_ERR_NO_PICTURE, 2000},
        {"slower than the wait", 3, NETSDK_MAX_PICTURE, 800, NETSDK_ERR_TIMEOUT, 2000},
        {"slow within the wait", 3, NETSDK_MAX_PICTURE, 6000, 1, 5000},
        {"a buffer smaller than the picture", 4, 1000, 3000, NETSDK_ERR_BUFFER, 2000},
    };
    for (const Case &c : cases) {
        const long h = login(c.dev);
        const Shot s = capture(h, 0, c.bufLen, c.waitMs);
        EXPECT_EQ(s.result, c.result) << c.what;
        EXPECT_LT(s.took.count(), c.maxMs) << c.what;
        if (c.result == 1) {
            EXPECT_TRUE(jpegcheck::decode(s.bytes).ok) << c.what;
        } else {
            EXPECT_EQ(s.lastError, c.result) << c.what;
        }
        H264_DVR_Logout(h);
    }
}

} // namespace
