// H264_DVR_CatchPicBuffer on ONVIF logins against devsim's cameras, in a network namespace of its own
// (the search needs the WS-Discovery group): the snapshot through the media service, fetched with
// HTTP Digest, and each picture fault answered by its own code within the wait.

#include "devsimfleet.h"
#include "jpegcheck.h"
#include "netsdk/netsdk.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <vector>

namespace
{

constexpr int kPort = 34630;
constexpr int kSearchPort = 34631;

QJsonObject camera(const char *ip, const char *mac, QJsonObject faults = QJsonObject(),
                   bool httpDigest = false)
{
    return QJsonObject{{"ip", ip},
                       {"mac", mac},
                       {"protocol", "onvif"},
                       {"password", "secret"},
                       {"hostName", mac},
                       {"httpDigest", httpDigest},
                       {"faults", faults}};
}

class OnvifCapture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("TALLOW_NETSDK_SEARCH_SCOPE", "loopback", 1);
        H264_DVR_Init(nullptr, 0);
        H264_DVR_SetConnectTime(3000, 1);
        H264_DVR_SetSearchPort(kSearchPort);
        H264_DVR_SetOnvifSearchLogin("admin", "secret");
        const QJsonArray devices{
            camera("127.0.0.20", "00:12:34:00:00:20"),
            camera("127.0.0.21", "00:12:34:00:00:21", QJsonObject(), true),
            camera("127.0.0.22", "00:12:34:00:00:22", QJsonObject{{"snapshot", "notJpeg"}}),
            camera("127.0.0.23", "00:12:34:00:00:23", QJsonObject{{"snapshot", "tooLarge"}}),
            camera("127.0.0.24", "00:12:34:00:00:24", QJsonObject{{"snapshot", "none"}}),
            camera("127.0.0.25", "00:12:34:00:00:25", QJsonObject{{"snapshotDelayMs", 2500}}),
            camera("127.0.0.26", "00:12:34:00:00:26", QJsonObject{{"snapshot", "otherHost"}}),
        };
        ASSERT_TRUE(m_fleet.start(devices, kPort, kSearchPort)) << m_fleet.error().toStdString();
        std::vector<SDK_CONFIG_NET_COMMON_V2> buf(64);
        int len = 0;
        ASSERT_TRUE(H264_DVR_SearchDevice(reinterpret_cast<char *>(buf.data()),
                                          int(buf.size() * sizeof buf[0]), &len, 3000));
        ASSERT_EQ(len / int(sizeof buf[0]), 7);
    }
    void TearDown() override { H264_DVR_Cleanup(); }

    long login(const char *ip)
    {
        H264_DVR_DEVICEINFO info;
        int error = 0;
        const long h = H264_DVR_Login(ip, 8080, "admin", "secret", &info, 0, &error);
        EXPECT_GT(h, 0) << ip << " error " << error;
        EXPECT_EQ(info.Protocol, NETSDK_PROTOCOL_ONVIF) << ip;
        return h;
    }

    DevsimFleet m_fleet;
};

TEST_F(OnvifCapture, SnapshotOfEveryCameraAndEachFault)
{
    struct Case {
        const char *what;
        const char *ip;
        int channel, bufLen, waitMs;
        long result;
        int maxMs;
    };
    const Case cases[] = {
        {"healthy, token authentication", "127.0.0.20", 0, NETSDK_MAX_PICTURE, 5000, 1, 4000},
        {"a camera that wants HTTP Digest", "127.0.0.21", 0, NETSDK_MAX_PICTURE, 5000, 1, 4000},
        {"a camera has one channel", "127.0.0.20", 1, NETSDK_MAX_PICTURE, 5000, NETSDK_ERR_PARAM, 500},
        {"an error page instead of a JPEG", "127.0.0.22", 0, NETSDK_MAX_PICTURE, 5000, NETSDK_ERR_NOT_JPEG,
         4000},
        {"a picture beyond the limit", "127.0.0.23", 0, NETSDK_MAX_PICTURE, 5000, NETSDK_ERR_PROTOCOL, 4000},
        {"a buffer smaller than the picture", "127.0.0.20", 0, 1000, 5000, NETSDK_ERR_BUFFER, 4000},
        {"no snapshot", "127.0.0.24", 0, NETSDK_MAX_PICTURE, 5000, NETSDK_ERR_NO_PICTURE, 4000},
        {"slower than the wait", "127.0.0.25", 0, NETSDK_MAX_PICTURE, 1200, NETSDK_ERR_TIMEOUT, 2200},
        {"slow within the wait", "127.0.0.25", 0, NETSDK_MAX_PICTURE, 8000, 1, 7000},
        {"a snapshot address on another host", "127.0.0.26", 0, NETSDK_MAX_PICTURE, 5000, NETSDK_ERR_PROTOCOL,
         4000},
    };
    // The other host the rogue camera names: nothing may connect to it.
    const int trap = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(trap, 0);
    const int one = 1;
    ::setsockopt(trap, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8080);
    ::inet_pton(AF_INET, "127.0.0.99", &a.sin_addr);
    ASSERT_EQ(::bind(trap, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(trap, 4), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const long h = login(c.ip);
        std::vector<char> buf(size_t(c.bufLen));
        int len = -1;
        const auto t0 = std::chrono::steady_clock::now();
        const long r = H264_DVR_CatchPicBuffer(h, c.channel, buf.data(), c.bufLen, &len, c.waitMs);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        EXPECT_EQ(r, c.result);
        EXPECT_LT(ms, c.maxMs);
        if (c.result == 1) {
            ASSERT_GT(len, 0);
            const jpegcheck::Picture p = jpegcheck::decode(std::string(buf.data(), size_t(len)));
            ASSERT_TRUE(p.ok) << p.error;
            EXPECT_EQ(p.width, 640);
            EXPECT_EQ(p.height, 360);
        } else {
            EXPECT_EQ(len, 0);
            EXPECT_EQ(H264_DVR_GetLastError(), c.result);
        }
        H264_DVR_Logout(h);
    }
    EXPECT_LT(::accept(trap, nullptr, nullptr), 0) << "the station followed the rogue camera to another host";
    ::close(trap);
}

} // namespace
