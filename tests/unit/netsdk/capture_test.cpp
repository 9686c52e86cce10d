// The picture's wire pieces: the capture request's bounds, the JPEG shape check, and the media
// service's answers as the SDK reads them (good, fault, wrong namespace, missing parts).
#include "netsdk/onvifwire.h"
#include "netsdk/protocol.h"

#include <gtest/gtest.h>

#include <string>

using namespace netsdk;

namespace
{

TEST(Capture, RequestBoundsAndJpegShape)
{
    struct Case {
        int32_t channel;
        uint32_t maxSize;
        bool ok;
    };
    const Case cases[] = {
        {0, 1, true},  {7, proto::kMaxPicture, true},      {-1, 1000, true}, // the device judges the channel
        {0, 0, false}, {0, proto::kMaxPicture + 1, false},
    };
    for (const Case &c : cases) {
        proto::Capture m;
        m.channel = c.channel;
        m.maxSize = c.maxSize;
        const proto::Bytes b = proto::encodeCapture(5, 9, m);
        proto::FrameReader reader;
        reader.feed(b.data(), b.size());
        proto::Frame f;
        ASSERT_EQ(reader.next(f), proto::Result::Ok);
        proto::Capture back;
        EXPECT_EQ(proto::decodeCapture(f, back) == proto::Result::Ok, c.ok) << c.channel << " " << c.maxSize;
        if (c.ok) {
            EXPECT_EQ(back.channel, c.channel);
            EXPECT_EQ(back.maxSize, c.maxSize);
        }
    }
    // An answer announcing more than a picture may be is refused from its header alone.
    const proto::Bytes big(proto::kMaxPicture + 1, 0xAB);
    const proto::Bytes over = proto::encodeAnswer(proto::MSG_CAPTURE, 5, 9, 0, big.data(), big.size());
    proto::FrameReader reader;
    reader.feed(over.data(), proto::kHeaderSize);
    proto::Frame f;
    EXPECT_EQ(reader.next(f), proto::Result::BadLength);
    const proto::Bytes most(proto::kMaxPicture, 0xAB);
    const proto::Bytes fits = proto::encodeAnswer(proto::MSG_CAPTURE, 5, 9, 0, most.data(), most.size());
    proto::FrameReader ok;
    ok.feed(fits.data(), fits.size());
    EXPECT_EQ(ok.next(f), proto::Result::Ok);
    EXPECT_EQ(f.payload.size(), size_t(proto::kMaxPicture));

    struct Shape {
        std::string bytes;
        bool jpeg;
    };
    const Shape shapes[] = {
        {std::string("\xFF\xD8\xFF\xE0....\xFF\xD9", 10), true},
        {std::string("\xFF\xD8\xFF\xD9", 4), true},
        {"<html>500</html>", false},
        {std::string("\xFF\xD8\xFF\xE0....", 8), false}, // cut short: no end-of-image
        {std::string("\xFF\xD8", 2), false},
        {"", false},
    };
    for (const Shape &s : shapes)
        EXPECT_EQ(proto::looksLikeJpeg(reinterpret_cast<const uint8_t *>(s.bytes.data()), s.bytes.size()),
                  s.jpeg)
            << s.bytes.size();
}

std::string envelope(const std::string &body)
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
           "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
           "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>" +
           body + "</s:Body></s:Envelope>";
}

TEST(OnvifMediaReplies, AddressProfileAndSnapshotUri)
{
    using onvif::ReplyStatus;
    onvif::Fault f;
    std::string out;
    const std::string caps = envelope("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Media><tt:XAddr>"
                                      "http://127.0.0.5/onvif/media</tt:XAddr></tt:Media></tds:Capabilities>"
                                      "</tds:GetCapabilitiesResponse>");
    EXPECT_EQ(onvif::parseMediaAddress(caps.data(), caps.size(), out, f), ReplyStatus::Ok);
    EXPECT_EQ(out, "http://127.0.0.5/onvif/media");
    const std::string noMedia =
        envelope("<tds:GetCapabilitiesResponse><tds:Capabilities/></tds:GetCapabilitiesResponse>");
    EXPECT_EQ(onvif::parseMediaAddress(noMedia.data(), noMedia.size(), out, f), ReplyStatus::Ok);
    EXPECT_EQ(out, "");

    const std::string profiles =
        envelope("<trt:GetProfilesResponse><trt:Profiles token=\"main&amp;1\" fixed=\"true\">"
                 "<tt:Name>a</tt:Name></trt:Profiles><trt:Profiles token=\"sub\"/>"
                 "</trt:GetProfilesResponse>");
    EXPECT_EQ(onvif::parseFirstProfile(profiles.data(), profiles.size(), out, f), ReplyStatus::Ok);
    EXPECT_EQ(out, "main&1");
    const std::string none = envelope("<trt:GetProfilesResponse/>");
    EXPECT_EQ(onvif::parseFirstProfile(none.data(), none.size(), out, f), ReplyStatus::Ok);
    EXPECT_EQ(out, "");
    // The device namespace's element of that name is not the media service's answer.
    const std::string wrongNs =
        envelope("<tds:GetProfilesResponse><trt:Profiles token=\"x\"/></tds:GetProfilesResponse>");
    EXPECT_EQ(onvif::parseFirstProfile(wrongNs.data(), wrongNs.size(), out, f), ReplyStatus::Malformed);

    const std::string uri =
        envelope("<trt:GetSnapshotUriResponse><trt:MediaUri><tt:Uri>http://127.0.0.5/snap</tt:Uri>"
                 "</trt:MediaUri></trt:GetSnapshotUriResponse>");
    EXPECT_EQ(onvif::parseMediaUri(uri.data(), uri.size(), "GetSnapshotUriResponse", out, f),
              ReplyStatus::Ok);
    EXPECT_EQ(out, "http://127.0.0.5/snap");
    EXPECT_EQ(onvif::parseMediaUri(uri.data(), uri.size(), "GetStreamUriResponse", out, f),
              ReplyStatus::Malformed);
    const std::string empty =
        envelope("<trt:GetSnapshotUriResponse><trt:MediaUri/></trt:GetSnapshotUriResponse>");
    EXPECT_EQ(onvif::parseMediaUri(empty.data(), empty.size(), "GetSnapshotUriResponse", out, f),
              ReplyStatus::Malformed);
    const std::string fault = envelope("<s:Fault><s:Code><s:Value>s:Receiver</s:Value><s:Subcode><s:Value>"
                                       "ter:ActionNotSupported</s:Value></s:Subcode></s:Code></s:Fault>");
    EXPECT_EQ(onvif::parseMediaUri(fault.data(), fault.size(), "GetSnapshotUriResponse", out, f),
              ReplyStatus::Fault);
    EXPECT_EQ(f.subcode, "ActionNotSupported");
    EXPECT_EQ(onvif::parseMediaUri("<x", 2, "GetSnapshotUriResponse", out, f), ReplyStatus::Malformed);
}

} // namespace
