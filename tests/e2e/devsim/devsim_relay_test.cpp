// A rogue host between the station and a real (simulated) device, and frames altered on the wire:
// the device must never count a login or a command that did not come from the station straight to
// it, and a session whose frames are tampered with ends.

#include "devsimfleet.h"
#include "netsdk/netsdk.h"
#include "netsdk/protocol.h"
#include "relayhost.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace proto = netsdk::proto;

namespace
{

// This test's own loopback range and ports.
const char kVictimIp[] = "127.0.63.10";
const char kRelayIp[] = "127.0.63.77";
const char kVictimMac[] = "00:63:00:00:00:10";
const char kRelayMac[] = "00:63:00:00:00:77";
const int kPort = 43567;
const int kSearchPort = 43569;

class DevsimRelay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        H264_DVR_Init(nullptr, 0);
        H264_DVR_SetConnectTime(1500, 1);
        H264_DVR_SetSearchPort(kSearchPort);
        const QJsonArray devices{QJsonObject{{QStringLiteral("ip"), QLatin1String(kVictimIp)},
                                             {QStringLiteral("mac"), QLatin1String(kVictimMac)},
                                             {QStringLiteral("password"), QStringLiteral("pw")}}};
        ASSERT_TRUE(sim.start(devices, kPort, kSearchPort)) << sim.error().toStdString();
    }
    void TearDown() override
    {
        sim.stop();
        H264_DVR_Cleanup();
    }
    int victimCount(const char *what) const { return sim.count(QLatin1String(kVictimMac), what); }

    DevsimFleet sim;
};

enum class Announce { Nothing, VictimsMac, OwnMac };

struct RelayCase {
    const char *what;
    Announce announce;
    bool searchFirst;
    int expected; // the login's outcome at the relay's address
};

class DevsimRelayTable : public DevsimRelay, public ::testing::WithParamInterface<RelayCase>
{
};

TEST_P(DevsimRelayTable, TheVictimCountsNoLoginAndNoCommand)
{
    const RelayCase &c = GetParam();
    RelayHost::Options o;
    o.ip = kRelayIp;
    o.targetIp = kVictimIp;
    o.targetPort = kPort;
    if (c.announce != Announce::Nothing) {
        o.searchPort = kSearchPort;
        o.announcedMac = c.announce == Announce::VictimsMac ? kVictimMac : kRelayMac;
    }
    RelayHost relay(o);
    if (c.searchFirst) {
        std::vector<SDK_CONFIG_NET_COMMON_V2> buf(16);
        int len = 0;
        ASSERT_NE(H264_DVR_SearchDevice(reinterpret_cast<char *>(buf.data()), int(buf.size() * sizeof buf[0]),
                                        &len, 800),
                  0);
        EXPECT_EQ(len, int(2 * sizeof buf[0])) << "the device and the relay both answer";
    }
    int err = 12345;
    const long h = H264_DVR_Login(kRelayIp, relay.port(), "admin", "pw", nullptr, 1, &err);
    if (h > 0) {
        // What the relay would have got the station to do for it.
        char net[144];
        unsigned long got = 0;
        H264_DVR_GetDevConfig(h, NETSDK_CFG_NET_COMMON, -1, net, sizeof net, &got, 2000);
        H264_DVR_ControlDVR(h, 0, 2000);
        H264_DVR_Logout(h);
    }
    const int logins = victimCount("login"), refused = victimCount("loginFailed"),
              commands = victimCount("command");
    std::printf("relay row | %-58s | login %ld error %d | victim: login %d, refused %d, command %d\n", c.what,
                h, err, logins, refused, commands);
    EXPECT_EQ(h, 0) << c.what;
    EXPECT_EQ(err, c.expected) << c.what;
    EXPECT_EQ(logins, 0) << c.what;
    EXPECT_EQ(commands, 0) << c.what;
    EXPECT_GE(relay.connections(), 1) << c.what << ": the station did dial the relay";
    // The device itself, dialled directly, still takes the password.
    const long direct = H264_DVR_Login(kVictimIp, kPort, "admin", "pw", nullptr, 1, &err);
    EXPECT_GT(direct, 0) << err;
    H264_DVR_Logout(direct);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DevsimRelayTable,
    ::testing::Values(
        // The proof names the relay's address; the device was reached at its own and refuses it.
        RelayCase{"relay announces the victim's MAC", Announce::VictimsMac, true, NETSDK_ERR_PASSWORD},
        // The challenge passed on names the victim: not who answered the search there, no proof leaves.
        RelayCase{"relay announces its own MAC", Announce::OwnMac, true, NETSDK_ERR_NO_DEVICE},
        RelayCase{"victim added by hand at the relay's address", Announce::Nothing, false,
                  NETSDK_ERR_PASSWORD}),
    [](const ::testing::TestParamInfo<RelayCase> &i) {
        return std::string(i.param.announce == Announce::VictimsMac ? "victims_mac"
                           : i.param.announce == Announce::OwnMac   ? "own_mac"
                                                                    : "added_by_hand");
    });

/* A station of our own on the bare wire: the login of version 3 done with the codec, then frames
 * sent as they are given. */
class RawSession
{
public:
    RawSession()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPort);
        ::inet_pton(AF_INET, kVictimIp, &a.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return;
        std::array<uint8_t, proto::kNonceSize> cn{};
        proto::makeNonce(cn.data());
        proto::Frame f;
        proto::LoginChallengeAnswer ch;
        if (!send(proto::encodeLoginChallenge(1, cn)) || !read(f) ||
            proto::decodeLoginChallengeAnswer(f, ch) != proto::Result::Ok)
            return;
        const auto key = proto::loginKey("pw", ch.salt, ch.iterations);
        proto::Endpoint dialled;
        ::inet_pton(AF_INET, kVictimIp, dialled.address.data());
        dialled.port = kPort;
        proto::Login l;
        l.user = "admin";
        l.digest = proto::loginProof(key, cn, ch.deviceNonce, ch.mac, dialled, l.user);
        auth.start(proto::sessionKey(key, cn, ch.deviceNonce, ch.mac, l.user),
                   proto::FrameAuth::Side::Station);
        if (send(proto::encodeLogin(2, l)) && read(f) && f.header.status == 0 && auth.open(f))
            session = f.header.session;
    }
    ~RawSession() { ::close(fd_); }
    bool send(const proto::Bytes &b)
    {
        return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size());
    }
    proto::Bytes sealed(proto::Bytes b)
    {
        auth.seal(b);
        return b;
    }
    /* The next frame within 3 s; false when the connection closed or nothing came. */
    bool read(proto::Frame &f)
    {
        for (;;) {
            if (reader_.next(f) == proto::Result::Ok)
                return true;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 3000) <= 0)
                return false;
            uint8_t buf[4096];
            const ssize_t k = ::recv(fd_, buf, sizeof buf, 0);
            if (k <= 0)
                return false;
            reader_.feed(buf, size_t(k));
        }
    }
    proto::Bytes configGet(uint32_t seq) const
    {
        proto::ConfigGet g;
        g.command = NETSDK_CFG_NET_COMMON;
        g.maxSize = 144;
        return proto::encodeConfigGet(seq, session, g);
    }

    proto::FrameAuth auth;
    uint32_t session = 0;

private:
    int fd_ = -1;
    proto::FrameReader reader_;
};

/* Each row sends one good request, then one frame tampered with: the good one is answered, the
 * tampered one ends the session unanswered, and the device counts only the good one. */
TEST_F(DevsimRelay, AlteredReplayedOrForeignFramesEndTheSession)
{
    const struct {
        const char *what;
        std::function<proto::Bytes(RawSession &s, RawSession &other, const proto::Bytes &good)> bad;
    } cases[] = {
        {"an altered frame",
         [](RawSession &s, RawSession &, const proto::Bytes &) {
             proto::Bytes b = s.sealed(s.configGet(3));
             b[proto::kHeaderSize] ^= 0x01; // another command
             return b;
         }},
        {"a replayed frame", [](RawSession &, RawSession &, const proto::Bytes &good) { return good; }},
        {"a frame with another session's tag",
         [](RawSession &s, RawSession &other, const proto::Bytes &) {
             proto::Bytes b = s.configGet(3);
             other.auth.seal(b);
             return b;
         }},
    };
    int goodRequests = 0;
    for (const auto &c : cases) {
        RawSession s, other;
        ASSERT_NE(s.session, 0u) << c.what;
        ASSERT_NE(other.session, 0u) << c.what;
        const proto::Bytes good = s.sealed(s.configGet(2));
        proto::Frame f;
        ASSERT_TRUE(s.send(good));
        ASSERT_TRUE(s.read(f)) << c.what;
        EXPECT_EQ(f.header.status, 0) << c.what;
        EXPECT_TRUE(s.auth.open(f)) << c.what;
        ++goodRequests;
        const int forgedBefore = victimCount("forgedFrame");
        ASSERT_TRUE(s.send(c.bad(s, other, good)));
        EXPECT_FALSE(s.read(f)) << c.what << ": answered with status " << f.header.status;
        EXPECT_EQ(victimCount("forgedFrame"), forgedBefore + 1) << c.what;
        EXPECT_EQ(victimCount("command"), goodRequests) << c.what;
    }
}

} // namespace
