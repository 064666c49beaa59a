// XDR, RPC record marking and the VXI-11 messages: byte layouts, round trips, and refusals of hostile input.
#include "net/rpc_message.h"
#include "net/rpc_record.h"
#include "net/vxi11_protocol.h"
#include "net/xdr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ferrowynd::visa {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each value is cast to its low eight bits, so hex bytes and character literals can be mixed in
// one expected layout.
Bytes bytesOf(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

// Five data bytes follow the length word 0,0,0,5 and get three zero pad bytes to reach eight, so
// the u32 written after starts at offset 12; atEnd then shows the reader consumed the padding as
// well.
TEST(Xdr, OpaqueIsPaddedToFourBytes) {
    xdr::Writer w;
    w.opaque(std::string_view("abcde"));
    w.u32(0x01020304);
    EXPECT_EQ(w.bytes(), bytesOf({0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e', 0, 0, 0, 1, 2, 3, 4}));

    xdr::Reader r(w.bytes());
    std::string s;
    std::uint32_t v = 0;
    ASSERT_TRUE(r.opaque(s, 100));
    ASSERT_TRUE(r.u32(v));
    EXPECT_EQ(s, "abcde");
    EXPECT_EQ(v, 0x01020304u);
    EXPECT_TRUE(r.atEnd());
}

TEST(Xdr, RefusesLengthsAboveTheBoundAndShortInput) {
    // A length word that claims 4 GB: refused by the bound, nothing is allocated.
    const Bytes huge = bytesOf({0xFF, 0xFF, 0xFF, 0xF0, 'x'});
    std::string s;
    // The claimed length 0xFFFFFFF0 is far above the 1 << 20 bound, so it is refused from the
    // length word alone, even though only one data byte follows.
    EXPECT_FALSE(xdr::Reader(huge).opaque(s, 1 << 20));

    // Within the bound, but the data is not there.
    const Bytes shortData = bytesOf({0, 0, 0, 8, 'a', 'b'});
    // The length word claims eight bytes but only two are present.
    EXPECT_FALSE(xdr::Reader(shortData).opaque(s, 100));

    // Padding missing after the data.
    const Bytes noPadding = bytesOf({0, 0, 0, 1, 'a'});
    // One data byte needs three pad bytes after it, eight bytes in all, but the input ends after
    // five.
    EXPECT_FALSE(xdr::Reader(noPadding).opaque(s, 100));

    // A boolean is 0 or 1; after one failure every read fails.
    const Bytes notBoolean = bytesOf({0, 0, 0, 2, 0, 0, 0, 1});
    xdr::Reader r(notBoolean);
    bool b = false;
    std::uint32_t v = 0;
    // The value 2 is refused as a boolean.
    EXPECT_FALSE(r.boolean(b));
    // The remaining four bytes would read as a valid u32, so this failure shows the reader stays
    // failed after its first error.
    EXPECT_FALSE(r.u32(v));
}

// The mark is one big-endian word: the high bit flags the last fragment and the rest is the
// length, so three bytes give 0x80000003; an empty payload still gets a mark with length zero.
TEST(RecordMarking, OneFragmentHasTheLastBitSet) {
    Bytes out;
    rpc::appendRecord(out, bytesOf({1, 2, 3}));
    EXPECT_EQ(out, bytesOf({0x80, 0, 0, 3, 1, 2, 3}));
    Bytes empty;
    rpc::appendRecord(empty, {});
    EXPECT_EQ(empty, bytesOf({0x80, 0, 0, 0}));
}

TEST(RecordMarking, ReassemblesManyFragments) {
    Bytes payload(1000);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    Bytes stream;
    // With 64-byte fragments, 1000 bytes become fifteen full fragments and one of 40, sixteen
    // marks of four bytes each; the one-byte record after it adds a mark and its byte, five more.
    rpc::appendRecord(stream, payload, 64);
    rpc::appendRecord(stream, bytesOf({9}));
    EXPECT_EQ(stream.size(), payload.size() + 16 * 4 + 5);

    net::MemorySource source(stream);
    Bytes record;
    ASSERT_EQ(rpc::readRecord(source, 4096, net::Deadline::never(), record), rpc::RecordStatus::Ok);
    EXPECT_EQ(record, payload);
    ASSERT_EQ(rpc::readRecord(source, 4096, net::Deadline::never(), record), rpc::RecordStatus::Ok);
    EXPECT_EQ(record, bytesOf({9}));
    // The stream ends exactly on a record boundary, which is reported as Closed rather than as an
    // error.
    EXPECT_EQ(rpc::readRecord(source, 4096, net::Deadline::never(), record), rpc::RecordStatus::Closed);
}

// One parameter case: a test-name label, the raw stream, the size bound passed to readRecord, and
// the status it must return.
struct HostileRecord {
    const char* label;
    Bytes stream;
    std::size_t maxSize;
    rpc::RecordStatus expected;
};

std::vector<HostileRecord> hostileRecords() {
    Bytes manyEmpty;
    // Each four-zero-byte group is an empty fragment without the last bit, so only the fragment
    // count, not the size bound, can stop this stream.
    for (std::size_t i = 0; i < rpc::kMaxFragments + 1; ++i) manyEmpty.insert(manyEmpty.end(), {0, 0, 0, 0});
    // A non-last fragment of 60 bytes: the mark plus 60 zero bytes fills 64.
    Bytes twoHalves = bytesOf({0, 0, 0, 60});
    twoHalves.resize(64);
    // A last-fragment mark claims 60 more with no body behind it; 60 + 60 = 120 exceeds the bound
    // of 100, so TooLarge must come from the mark alone, where a missing body within the bound
    // gives Closed.
    twoHalves.insert(twoHalves.end(), {0x80, 0, 0, 60});
    return {
        {"OversizedFragment", bytesOf({0xFF, 0xFF, 0xFF, 0xFF}), 1 << 20, rpc::RecordStatus::TooLarge},
        {"FragmentsAddUpPastTheBound", twoHalves, 100, rpc::RecordStatus::TooLarge},
        {"TruncatedMark", bytesOf({0x80, 0}), 100, rpc::RecordStatus::Closed},
        {"TruncatedBody", bytesOf({0x80, 0, 0, 10, 1, 2, 3}), 100, rpc::RecordStatus::Closed},
        {"NoLastFragment", bytesOf({0, 0, 0, 1, 7}), 100, rpc::RecordStatus::Closed},
        {"EndlessEmptyFragments", manyEmpty, 100, rpc::RecordStatus::TooManyFragments},
    };
}

class RecordMarkingHostile : public testing::TestWithParam<HostileRecord> {};

TEST_P(RecordMarkingHostile, RefusedCleanly) {
    net::MemorySource source(GetParam().stream);
    Bytes record;
    EXPECT_EQ(rpc::readRecord(source, GetParam().maxSize, net::Deadline::never(), record), GetParam().expected);
    // A refusal must not have reserved the claimed length, so the buffer never grows past the
    // bound.
    EXPECT_LE(record.capacity(), GetParam().maxSize);
}

// Each label becomes the test name suffix, so labels must be unique and valid in a test name.
INSTANTIATE_TEST_SUITE_P(Streams, RecordMarkingHostile, testing::ValuesIn(hostileRecords()),
                         [](const auto& info) { return std::string(info.param.label); });

// A stream that hands out its pieces one receive each, and then times out.
class PiecesThenSilence final : public net::ByteStream {
public:
    explicit PiecesThenSilence(std::vector<Bytes> pieces) : pieces_(std::move(pieces)) {}
    // A piece larger than max is handed out over several receives, the delivered prefix erased
    // each time; got is reset first so a timeout reports no bytes.
    net::IoResult receive(std::uint8_t* data, std::size_t max, std::size_t& got, const net::Deadline&) override {
        got = 0;
        if (next_ == pieces_.size()) return net::IoResult::Timeout;
        Bytes& piece = pieces_[next_];
        got = std::min(max, piece.size());
        std::copy(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got), data);
        piece.erase(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
        if (piece.empty()) ++next_;
        return net::IoResult::Ok;
    }
    // Pieces added after a timeout make next_ fall below the size again, so receives resume.
    void add(Bytes piece) { pieces_.push_back(std::move(piece)); }

private:
    std::vector<Bytes> pieces_;
    std::size_t next_ = 0;
};

TEST(RecordReader, KeepsWhatItIsToldAndDropsTheRestOfThatRecordOnly) {
    Bytes big(300);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
    Bytes stream;
    rpc::appendRecord(stream, big, 128);
    rpc::appendRecord(stream, bytesOf({4, 5, 6}));
    net::MemorySource source(stream, 50);
    rpc::RecordReader reader;
    std::span<const std::uint8_t> record;
    bool truncated = false;
    // The 300-byte record arrives in fragments of 128, 128 and 44; with {1000, 100} it is
    // accepted, but only its first 100 bytes are returned and truncated is set.
    ASSERT_EQ(reader.next(source, {1000, 100}, {}, record, truncated), rpc::RecordStatus::Ok);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(Bytes(record.begin(), record.end()), Bytes(big.begin(), big.begin() + 100));
    // The other 200 bytes of the first record were skipped, so this call starts exactly at the
    // second record.
    ASSERT_EQ(reader.next(source, {1000, 100}, {}, record, truncated), rpc::RecordStatus::Ok);
    EXPECT_FALSE(truncated);
    EXPECT_EQ(Bytes(record.begin(), record.end()), bytesOf({4, 5, 6}));
    EXPECT_EQ(reader.next(source, {1000, 100}, {}, record, truncated), rpc::RecordStatus::Closed);
}

TEST(RecordReader, FirstBytesChooseTheBoundBeforeTheRestIsWaitedFor) {
    // Only the mark and the first eight bytes of a 64-byte record ever come: the narrower bound the
    // head leads to refuses the record without waiting for the rest.
    Bytes start = bytesOf({0x80, 0, 0, 64, 1, 2, 3, 4, 5, 6, 7, 8});
    PiecesThenSilence stream({start});
    rpc::RecordReader reader;
    std::span<const std::uint8_t> head;
    // begin returns the first eight body bytes without reading the other 56, which never arrive.
    ASSERT_EQ(reader.begin(stream, 1000, 8, {}, head), rpc::RecordStatus::Ok);
    EXPECT_EQ(Bytes(head.begin(), head.end()), bytesOf({1, 2, 3, 4, 5, 6, 7, 8}));
    std::span<const std::uint8_t> record;
    bool truncated = false;
    // The 64-byte record exceeds the bound of 32 given here, so finish refuses it at once instead
    // of waiting on a stream that would only time out.
    EXPECT_EQ(reader.finish({32, 32}, record, truncated), rpc::RecordStatus::TooLarge);

    // A first fragment shorter than the look asked for shows what it has.
    const Bytes shortRecord = bytesOf({0x80, 0, 0, 4, 9, 9, 9, 9});
    net::MemorySource shortOne(shortRecord);
    rpc::RecordReader another;
    // The only fragment holds four bytes, fewer than the eight asked for, so the head holds those
    // four.
    ASSERT_EQ(another.begin(shortOne, 1000, 8, {}, head), rpc::RecordStatus::Ok);
    EXPECT_EQ(head.size(), 4u);
    // Nothing remains to read, and finish returns the same four bytes as the whole record.
    ASSERT_EQ(another.finish({100, 100}, record, truncated), rpc::RecordStatus::Ok);
    EXPECT_EQ(Bytes(record.begin(), record.end()), bytesOf({9, 9, 9, 9}));
}

TEST(RecordReader, SaysWhetherATimeOutCameBeforeAnyByteOfTheRecord) {
    PiecesThenSilence stream({});
    rpc::RecordReader reader;
    std::span<const std::uint8_t> head;
    // No byte arrived, so the stream is still at a record boundary.
    EXPECT_EQ(reader.begin(stream, 100, 0, {}, head), rpc::RecordStatus::Timeout);
    EXPECT_FALSE(reader.started());  // the stream is in step: the record may still come whole
    stream.add(bytesOf({0x80, 0}));
    // Two bytes of the mark arrived before the timeout, so the stream is now inside a record.
    EXPECT_EQ(reader.begin(stream, 100, 0, {}, head), rpc::RecordStatus::Timeout);
    EXPECT_TRUE(reader.started());
    stream.add(bytesOf({0, 1, 7}));
    std::span<const std::uint8_t> record;
    bool truncated = false;
    // next continues the partly read mark: the added bytes complete it as 0x80000001 and supply
    // the single body byte 7.
    ASSERT_EQ(reader.next(stream, {100, 100}, {}, record, truncated), rpc::RecordStatus::Ok);
    EXPECT_EQ(Bytes(record.begin(), record.end()), bytesOf({7}));
}

TEST(RpcHeader, CallLayoutAndRoundTrip) {
    xdr::Writer w;
    // The fields are xid, program, version and procedure.
    rpc::encodeCall(w, {0x11223344, vxi11::kCoreProgram, vxi11::kVersion, vxi11::kCreateLink});
    // Words in order: xid, 0, the RPC version 2, program, version 1, procedure 10, then four zero
    // words for the credential and verifier.
    EXPECT_EQ(w.bytes(), bytesOf({0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0x06, 0x07, 0xAF, 0, 0, 0, 1,
                                  0,    0,    0,    10,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0, 0, 0, 0}));
    xdr::Reader r(w.bytes());
    rpc::CallHeader call;
    ASSERT_EQ(rpc::decodeCall(r, call), rpc::CallDecode::Ok);
    EXPECT_EQ(call.xid, 0x11223344u);
    EXPECT_EQ(call.program, vxi11::kCoreProgram);
    EXPECT_EQ(call.procedure, 10u);
    EXPECT_TRUE(r.atEnd());
}

TEST(RpcHeader, RefusesWrongVersionsAndLongCredentials) {
    xdr::Writer v3;
    // Only xid, a zero word and RPC version 3 are present; the version alone yields RpcMismatch
    // before anything further is read.
    for (std::uint32_t word : {1u, 0u, 3u}) v3.u32(word);
    xdr::Reader r3(v3.bytes());
    rpc::CallHeader call;
    EXPECT_EQ(rpc::decodeCall(r3, call), rpc::CallDecode::RpcMismatch);

    xdr::Writer longAuth;
    // The last word gives the credential a length of 500; the next line supplies all 500 bytes, so
    // the refusal comes from the length alone, not short input.
    for (std::uint32_t word : {1u, 0u, 2u, 100000u, 1u, 1u, 1u, 500u}) longAuth.u32(word);
    longAuth.bytes().resize(longAuth.size() + 500);
    xdr::Reader ra(longAuth.bytes());
    EXPECT_EQ(rpc::decodeCall(ra, call), rpc::CallDecode::NotACall);

    xdr::Writer reply;
    rpc::encodeAcceptedReply(reply, 7, rpc::AcceptStat::Success);
    xdr::Reader rr(reply.bytes());
    // A reply does not parse as a call.
    EXPECT_EQ(rpc::decodeCall(rr, call), rpc::CallDecode::NotACall);
}

TEST(RpcHeader, RepliesOfEveryKind) {
    for (rpc::AcceptStat stat : {rpc::AcceptStat::Success, rpc::AcceptStat::ProgUnavail, rpc::AcceptStat::ProgMismatch,
                                 rpc::AcceptStat::ProcUnavail, rpc::AcceptStat::GarbageArgs}) {
        xdr::Writer w;
        // Each accepted status must come back with the same xid and status.
        rpc::encodeAcceptedReply(w, 42, stat, 1, 1);
        xdr::Reader r(w.bytes());
        rpc::ReplyHeader h;
        ASSERT_TRUE(rpc::decodeReply(r, h));
        EXPECT_EQ(h.xid, 42u);
        EXPECT_TRUE(h.accepted);
        EXPECT_EQ(h.stat, stat);
    }
    xdr::Writer denied;
    // A mismatch reply is a denied reply: it decodes, but accepted is false.
    rpc::encodeRpcMismatch(denied, 9);
    xdr::Reader r(denied.bytes());
    rpc::ReplyHeader h;
    ASSERT_TRUE(rpc::decodeReply(r, h));
    EXPECT_FALSE(h.accepted);
}

TEST(Vxi11Messages, WriteAndReadRoundTrip) {
    // The string is built with an explicit length of eight, so its NUL byte is data, and the round
    // trip must keep it and the byte after it.
    vxi11::WriteParms wp{7, 2000, 0, vxi11::kFlagEnd, std::string("*IDN?\n\0x", 8)};
    xdr::Writer w;
    vxi11::encode(w, wp);
    xdr::Reader r(w.bytes());
    vxi11::WriteParms back;
    ASSERT_TRUE(vxi11::decode(r, back, 1024));
    EXPECT_EQ(back.data, wp.data);
    EXPECT_EQ(back.flags, vxi11::kFlagEnd);

    // The same message is refused when its data is above the bound.
    xdr::Reader tight(w.bytes());
    // Eight data bytes against a bound of four.
    EXPECT_FALSE(vxi11::decode(tight, back, 4));

    // The fields are error, reason and data.
    vxi11::ReadResp rr{0, vxi11::kReasonEnd, "TESKARN\n"};
    xdr::Writer w2;
    vxi11::encode(w2, rr);
    xdr::Reader r2(w2.bytes());
    vxi11::ReadResp rback;
    ASSERT_TRUE(vxi11::decode(r2, rback, 64));
    EXPECT_EQ(rback.data, "TESKARN\n");
    EXPECT_EQ(rback.reason, vxi11::kReasonEnd);
}

TEST(Vxi11Messages, WriteHeadIsTheMessageUpToItsData) {
    // The client sends the head and then the data from where it is: together the one message.
    for (std::size_t size : {0, 1, 3, 4, 5}) {
        const std::string data(size, 'd');
        const vxi11::WriteParms whole{3, 500, 20, vxi11::kFlagEnd, data};
        xdr::Writer message;
        vxi11::encode(message, whole);
        xdr::Writer sent;
        vxi11::encodeHead(sent, {3, 500, 20, vxi11::kFlagEnd, 0, xdr::bytesOf(data)});
        // The data is appended raw, and the resize adds the zero padding; sizes 0 through 5 cover
        // no padding, three, one, none again and three bytes.
        sent.bytes().insert(sent.bytes().end(), data.begin(), data.end());
        sent.bytes().resize(message.size(), 0);
        EXPECT_EQ(sent.bytes(), message.bytes()) << size;
        EXPECT_EQ(message.size() % 4, 0u);
    }
}

TEST(Vxi11Messages, TrailingBytesAndOutOfRangeFieldsAreRefused) {
    xdr::Writer w;
    vxi11::encode(w, vxi11::ReadParms{1, 100, 100, 0, vxi11::kFlagTermCharSet, '\n'});
    // Decoding must consume the input exactly, so a whole extra word refuses an otherwise valid
    // message.
    w.u32(0);  // one word too many
    xdr::Reader r(w.bytes());
    vxi11::ReadParms p;
    EXPECT_FALSE(vxi11::decode(r, p));

    xdr::Writer bigChar;
    // The last word is the terminator character; 0x100 does not fit in a byte.
    for (std::uint32_t word : {1u, 100u, 100u, 0u, 0u, 0x100u}) bigChar.u32(word);
    xdr::Reader rc(bigChar.bytes());
    EXPECT_FALSE(vxi11::decode(rc, p));

    // A char of 0x80 and above, sign-extended to a whole word, is that char.
    for (std::uint32_t word : {0xFFFFFF80u, 0xFFFFFFC8u, 0xFFFFFFFFu}) {
        xdr::Writer signExtended;
        for (std::uint32_t v : {1u, 100u, 100u, 0u, 0u, word}) signExtended.u32(v);
        xdr::Reader rs(signExtended.bytes());
        ASSERT_TRUE(vxi11::decode(rs, p)) << std::hex << word;
        EXPECT_EQ(p.termChar, word & 0xFF);
    }

    xdr::Writer badPort;
    // The port word 0x10000 is 65536, one past the 16-bit range, so the response is refused.
    for (std::uint32_t word : {0u, 1u, 0x10000u, 1024u}) badPort.u32(word);
    xdr::Reader rp(badPort.bytes());
    vxi11::CreateLinkResp resp;
    EXPECT_FALSE(vxi11::decode(rp, resp));
}

}  // namespace
}  // namespace ferrowynd::visa
