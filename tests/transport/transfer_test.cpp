// Sending and receiving over plain loopback connections (fixed and variable
// reads, time-outs, a peer closing mid-message, dead peers) and over
// token-framed connections with a small fake wrap/unwrap codec.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <string>

#include "tavoconnectgssc.h"
#include "tavoconnectkrbseam.h"
#include "transport_fixture.h"

using namespace tavotest;

namespace {

// A connected pair: our connection and the raw peer socket.
struct Pair {
  // Declared first, so it exists before the constructor asks for its port and is destroyed last.
  LoopbackListener listener;
  void* pc = nullptr;
  int peer = -1;
  Pair() {
    timeval tv{5, 0};
    pc = TAVOconnectToHostPort("127.0.0.1", listener.portText().c_str(), &tv, 0, nullptr);
    // Connecting before accepting works on one thread because the kernel completes the TCP
    // handshake for a listening socket and queues the connection.
    peer = listener.accept();
  }
  ~Pair() {
    TAVOconnectClose(pc);
    // A test that closes the peer itself sets it to -1, so the descriptor, which may have been
    // reused by then, is not closed a second time.
    if (peer >= 0) close(peer);
  }
  // MSG_NOSIGNAL keeps a closed connection from killing the test process. A failed ASSERT leaves
  // this function but not the calling test.
  void peerSend(const std::string& bytes) {
    ASSERT_EQ(send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
  }
  // Opens the opaque handle so that tests can set security fields and inspect internal buffers
  // directly.
  _connection* conn() { return static_cast<_connection*>(pc); }
};

// A generous limit shared by the tests, for calls that should finish well before it; a fault then
// shows as a failed check and not as a hang.
timeval tenSeconds{10, 0};

// The fake codec: a token is one marker byte ('C' confidential, 'I'
// integrity only) followed by the message with every byte XORed with 0x5A.
unsigned fakeWrap(void*, int conf_req, const TAVOconnectBuffer* in, int* conf_state,
                  TAVOconnectBuffer* out) {
  // Allocated with malloc because fakeRelease frees it; the extra byte holds the marker. With
  // integrity only, "x" (0x78) becomes the two bytes 'I', 0x22.
  auto bytes = static_cast<unsigned char*>(malloc(in->length + 1));
  bytes[0] = conf_req ? 'C' : 'I';
  for (size_t i = 0; i < in->length; ++i)
    bytes[i + 1] = static_cast<const unsigned char*>(in->value)[i] ^ 0x5A;
  out->value = bytes;
  out->length = in->length + 1;
  *conf_state = conf_req;
  return 0;
}

unsigned fakeUnwrap(void*, const TAVOconnectBuffer* in, TAVOconnectBuffer* out, int* conf_state) {
  auto token = static_cast<const unsigned char*>(in->value);
  // The length is tested first, so an empty token is rejected without reading its marker, and the
  // subtraction below cannot wrap.
  if (in->length < 1 || (token[0] != 'C' && token[0] != 'I')) return 0x90000;  // defective token
  out->length = in->length - 1;
  // malloc(0) may return null, so an empty message gets one byte and its value stays non-null on
  // success.
  auto bytes = static_cast<unsigned char*>(malloc(out->length ? out->length : 1));
  for (size_t i = 0; i < out->length; ++i) bytes[i] = token[i + 1] ^ 0x5A;
  out->value = bytes;
  *conf_state = token[0] == 'C';
  return 0;
}

// Clearing the fields makes a second release harmless, since free accepts null, and lets a test
// see that a buffer was given back.
void fakeRelease(TAVOconnectBuffer* buf) {
  free(buf->value);
  buf->value = nullptr;
  buf->length = 0;
}

// Has static lifetime, so the pointer that makeFramed stores in a connection stays valid for the
// whole run.
const TAVOconnectTokenCodec kFakeCodec = {fakeWrap, fakeUnwrap, fakeRelease, nullptr};

// Builds the expected wire form independently of fakeWrap: a four-byte big-endian length, then the
// token. The length counts the marker, so "x" with 'I' gives 00 00 00 02 49 22.
std::string frame(const std::string& message, char marker) {
  std::string token(1, marker);
  for (char c : message) token += (char)(c ^ 0x5A);
  uint32_t n = (uint32_t)token.size();
  std::string out = {(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
  return out + token;
}

// Switches a plain connection to framing by setting its fields, with no negotiation. Call it
// before the first transfer. In these tests level 2 goes with 'I' tokens and level 3 with 'C'.
void makeFramed(Pair& p, int level) {
  p.conn()->SecurityLevel = level;
  p.conn()->SecurityType = 1;
  p.conn()->codec = &kFakeCodec;
}

// Counts the bytes waiting in the kernel without consuming them, which shows whether a receive
// touched the socket or read too far.
size_t pendingBytes(int fd) {
  int n = 0;
  ioctl(fd, FIONREAD, &n);
  return (size_t)n;
}

}  // namespace

TEST(PlainTransfer, FixedReadCollectsPiecesAndVariableReadTakesOne) {
  Pair p;
  ASSERT_NE(p.pc, nullptr);
  std::thread writer([&] {
    p.peerSend("0123");
    // The pause makes it likely that the first read finds four bytes only, so the receive has to
    // go on for the other six.
    usleep(50000);
    p.peerSend("456789");
  });
  char buf[16];
  EXPECT_EQ(TAVOconnectRecv(p.pc, buf, 10, &tenSeconds), 0);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_EQ(TAVOconnectGetRdlen(p.pc), 10u);
  writer.join();

  // Mode 1 selects variable reads: the call returns with the three bytes that are there although
  // 16 were asked for.
  TAVOconnectSetMode(p.pc, 1);
  p.peerSend("abc");
  EXPECT_EQ(TAVOconnectRecv(p.pc, buf, 16, &tenSeconds), 0);
  EXPECT_EQ(TAVOconnectGetRdlen(p.pc), 3u);
  EXPECT_EQ(std::string(buf, 3), "abc");
}

TEST(PlainTransfer, ZeroLengthsAndBadArguments) {
  Pair p;
  ASSERT_NE(p.pc, nullptr);
  char buf[4];
  // A stale value is planted so that the zero below proves the receive resets the count.
  p.conn()->rdlen = 7;
  EXPECT_EQ(TAVOconnectRecv(p.pc, buf, 0, &tenSeconds), 0);
  EXPECT_EQ(TAVOconnectGetRdlen(p.pc), 0u);
  // An empty send counts as success, which is 1 for send and 0 for receive, and puts nothing on
  // the wire.
  EXPECT_EQ(TAVOconnectSend(p.pc, buf, 0, &tenSeconds), 1);
  EXPECT_EQ(pendingBytes(p.peer), 0u);

  EXPECT_EQ(TAVOconnectRecv(p.pc, buf, -1, &tenSeconds), -1);
  // The message for a bad argument is fetched here through a null handle, not through the
  // connection.
  EXPECT_STREQ(TAVOconnectGetErrorString(nullptr),
               "Negative read length requested of TAVOconnectRecv():  ");
  EXPECT_EQ(TAVOconnectSend(p.pc, buf, -1, &tenSeconds), 0);
  // A null handle gives each call's own failure value: 0 from send, -1 from receive.
  EXPECT_EQ(TAVOconnectSend(nullptr, buf, 1, &tenSeconds), 0);
  EXPECT_EQ(TAVOconnectRecv(nullptr, buf, 1, &tenSeconds), -1);
}

TEST(PlainTransfer, PeerClosingMidMessageAndTimeOut) {
  Pair p;
  ASSERT_NE(p.pc, nullptr);
  char buf[10];
  timeval short_{0, 200000};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TAVOconnectRecv(p.pc, buf, 10, &short_), -2);
  // Slightly under the 0.2 second limit to allow for timer rounding, yet enough to show that the
  // call really waited.
  EXPECT_GE(secondsSince(start), 0.15);
  EXPECT_NE(std::string(TAVOconnectGetErrorString(p.pc)).find("read_all:  select() timed out."),
            std::string::npos);

  p.peerSend("abc");
  // Closes the sending direction only, so the reader gets three bytes and then end of stream.
  shutdown(p.peer, SHUT_WR);
  EXPECT_EQ(TAVOconnectRecv(p.pc, buf, 10, &tenSeconds), -2);
  // A disconnect shares the -2 of a time-out but is no system error, so the code is 0. The read
  // count reports the three bytes that did arrive.
  EXPECT_EQ(TAVOconnectGetErrorCode(p.pc), 0);
  EXPECT_EQ(TAVOconnectGetRdlen(p.pc), 3u);
  EXPECT_NE(std::string(TAVOconnectGetErrorString(p.pc)).find("read_all:  peer disconnect."),
            std::string::npos);
}

TEST(PlainTransfer, TimedOutFixedReadKeepsItsBytesForTheNextReceive) {
  Pair p;
  ASSERT_NE(p.pc, nullptr);
  timeval short_{0, 200000};
  char buf[16];
  p.peerSend("0123");
  EXPECT_EQ(TAVOconnectRecv(p.pc, buf, 10, &short_), -2);
  // Four bytes have arrived, but the count is 0 because they are held back for the next call and
  // not delivered.
  EXPECT_EQ(TAVOconnectGetRdlen(p.pc), 0u);
  // Four kept bytes and six of these eight fill the next read of ten, which leaves "AB" unread.
  p.peerSend("456789AB");
  ASSERT_EQ(TAVOconnectRecv(p.pc, buf, 10, &tenSeconds), 0);
  EXPECT_EQ(std::string(buf, 10), "0123456789");

  // Kept again when the wait runs out once more; a variable read then takes
  // the kept bytes alone and leaves the socket's for later.
  EXPECT_EQ(TAVOconnectRecv(p.pc, buf, 5, &short_), -2);
  p.peerSend("cd");
  usleep(20000);
  TAVOconnectSetMode(p.pc, 1);
  ASSERT_EQ(TAVOconnectRecv(p.pc, buf, 16, &tenSeconds), 0);
  EXPECT_EQ(TAVOconnectGetRdlen(p.pc), 2u);
  EXPECT_EQ(std::string(buf, 2), "AB");
  // "cd" is still in the kernel: a variable read with kept bytes returns them without reading the
  // socket.
  EXPECT_EQ(pendingBytes(TAVOconnectGetSocketDescriptor(p.pc)), 2u);
  ASSERT_EQ(TAVOconnectRecv(p.pc, buf, 16, &tenSeconds), 0);
  EXPECT_EQ(std::string(buf, 2), "cd");
}

TEST(PlainTransfer, SendToAGonePeerRaisesNoSignal) {
  // Restores the default action, under which a SIGPIPE would end the process, so reaching the
  // checks proves that none was raised.
  signal(SIGPIPE, SIG_DFL);
  Pair p;
  ASSERT_NE(p.pc, nullptr);
  linger hard{1, 0};
  setsockopt(p.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);  // close with a reset
  close(p.peer);
  p.peer = -1;
  usleep(20000);
  std::string block(65536, 'x');
  int result = 1;
  // The first send may still succeed if the reset has not been noticed yet, so it repeats until
  // one fails, at most ten times.
  for (int i = 0; i < 10 && result == 1; ++i)
    result = TAVOconnectSend(p.pc, block.data(), (int)block.size(), &tenSeconds);
  EXPECT_EQ(result, 0);
  int code = TAVOconnectGetErrorCode(p.pc);
  // Either code is right, depending on whether the send meets the reset itself or a connection
  // already marked as broken.
  EXPECT_TRUE(code == EPIPE || code == ECONNRESET) << code;
  EXPECT_NE(std::string(TAVOconnectGetErrorString(p.pc)).find("write_all:  send() returned error E"),
            std::string::npos);
}

TEST(PlainTransfer, LargeMessagesBothWays) {
  Pair p;
  ASSERT_NE(p.pc, nullptr);
  // At 3 MiB a single send or receive call is unlikely to carry it all, so both directions have to
  // continue after partial transfers.
  std::string big(3 << 20, '\0');
  // The pattern runs through all 256 byte values before repeating, so pieces that are lost or
  // swapped are likely to show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = (char)(i * 7);
  std::string received;
  // The peer has to drain while the send runs; on one thread, full socket buffers would stall the
  // send until its time limit.
  std::thread reader([&] { received = readExactly(p.peer, big.size(), 10000); });
  EXPECT_EQ(TAVOconnectSend(p.pc, big.data(), (int)big.size(), &tenSeconds), 1);
  reader.join();
  // Comparing inside EXPECT_TRUE avoids printing megabytes on a failure.
  EXPECT_TRUE(received == big);
  std::thread writer([&] { p.peerSend(big); });
  std::string back(big.size(), '\0');
  EXPECT_EQ(TAVOconnectRecv(p.pc, back.data(), (int)back.size(), &tenSeconds), 0);
  writer.join();
  EXPECT_TRUE(back == big);
}

TEST(FramedTransfer, SendWrapsEachCallIntoOneToken) {
  for (int level : {2, 3}) {
    Pair p;
    ASSERT_NE(p.pc, nullptr);
    makeFramed(p, level);
    std::string message(100, 'm');
    ASSERT_EQ(TAVOconnectSend(p.pc, message.data(), 100, &tenSeconds), 1);
    // 105 is the four-byte length, the marker and 100 message bytes. Level 3 must ask the codec
    // for confidentiality, level 2 for integrity only.
    EXPECT_EQ(readExactly(p.peer, 105), frame(message, level == 3 ? 'C' : 'I'));
  }
}

TEST(FramedTransfer, OneTokenServesSeveralReceives) {
  Pair p;
  ASSERT_NE(p.pc, nullptr);
  makeFramed(p, 2);
  std::string message;
  for (int i = 0; i < 100; ++i) message += (char)('A' + i % 26);
  // "TAIL" is no frame. It lies behind the token to show whether the library reads past the
  // token's end.
  p.peerSend(frame(message, 'I') + "TAIL");
  usleep(20000);
  char buf[40];
  ASSERT_EQ(TAVOconnectRecv(p.pc, buf, 40, &tenSeconds), 0);
  EXPECT_EQ(std::string(buf, 40), message.substr(0, 40));
  ASSERT_EQ(TAVOconnectRecv(p.pc, buf, 40, &tenSeconds), 0);
  EXPECT_EQ(std::string(buf, 40), message.substr(40, 40));
  // The token was consumed whole by the first receive, while the four bytes of "TAIL" remain in
  // the kernel.
  EXPECT_EQ(pendingBytes(TAVOconnectGetSocketDescriptor(p.pc)), 4u);
  ASSERT_EQ(TAVOconnectRecv(p.pc, buf, 20, &tenSeconds), 0);
  EXPECT_EQ(std::string(buf, 20), message.substr(80, 20));
  EXPECT_EQ(TAVOconnectGetRdlen(p.pc), 20u);
  // The third receive came from the kept rest: the socket was not read.
  EXPECT_EQ(pendingBytes(TAVOconnectGetSocketDescriptor(p.pc)), 4u);
  // Once the last 20 bytes are handed out, the unwrapped message is released, not kept until the
  // next token.
  EXPECT_EQ(p.conn()->unwrapped_msg.value, nullptr);
}

TEST(FramedTransfer, FixedReadSpansTokensAndVariableReadStopsAtOne) {
  Pair p;
  ASSERT_NE(p.pc, nullptr);
  makeFramed(p, 2);
  // The pieces are 6, 0 and 5 bytes long. The empty token in the middle must not be taken for the
  // end of the data.
  p.peerSend(frame("hello ", 'I') + frame("", 'I') + frame("world", 'I'));
  char buf[32];
  ASSERT_EQ(TAVOconnectRecv(p.pc, buf, 11, &tenSeconds), 0);
  EXPECT_EQ(std::string(buf, 11), "hello world");

  TAVOconnectSetMode(p.pc, 1);
  p.peerSend(frame("abc", 'I') + frame("def", 'I'));
  // There is room for 32 bytes, but a variable read ends at the token boundary and leaves "def"
  // for later.
  ASSERT_EQ(TAVOconnectRecv(p.pc, buf, 32, &tenSeconds), 0);
  EXPECT_EQ(TAVOconnectGetRdlen(p.pc), 3u);
  EXPECT_EQ(std::string(buf, 3), "abc");
}

TEST(FramedTransfer, LevelThreeRefusesIntegrityOnlyTokens) {
  Pair p;
  ASSERT_NE(p.pc, nullptr);
  makeFramed(p, 3);
  p.peerSend(frame("secret", 'I'));
  char buf[6];
  EXPECT_EQ(TAVOconnectRecv(p.pc, buf, 6, &tenSeconds), -2);
  // The refused token has been consumed, so the connection stays in step and the next frame,
  // marked confidential, is read normally.
  p.peerSend(frame("secret", 'C'));
  EXPECT_EQ(TAVOconnectRecv(p.pc, buf, 6, &tenSeconds), 0);
  EXPECT_EQ(std::string(buf, 6), "secret");
}

TEST(FramedTransfer, DefectiveTokenGivesTheUnwrapStatus) {
  Pair p;
  ASSERT_NE(p.pc, nullptr);
  makeFramed(p, 2);
  // Announces two bytes, and 'X' is neither marker. The explicit size 6 is needed because the
  // literal contains zero bytes.
  p.peerSend(std::string("\0\0\0\2XY", 6));
  char buf[2];
  // The codec's own status is passed through as the positive result, unlike the negative values
  // for transport failures.
  EXPECT_EQ(TAVOconnectRecv(p.pc, buf, 2, &tenSeconds), 0x90000);
}

TEST(FramedTransfer, TokenLengthsAreBounded) {
  Pair p;
  ASSERT_NE(p.pc, nullptr);
  makeFramed(p, 2);
  // The length is 0x80000000, or 2147483648, one more than INT_MAX. No payload follows, so the
  // refusal must come from the length alone.
  p.peerSend(std::string("\x80\0\0\0", 4));  // over INT_MAX
  char buf[8];
  EXPECT_EQ(TAVOconnectRecv(p.pc, buf, 8, &tenSeconds), -2);
  EXPECT_EQ(p.conn()->raw_token.size, 0);

  // During context set-up the ceiling is 1 MiB.
  uint32_t n = (1u << 20) + 1;
  // Sends 1048577, one over the ceiling, as 00 10 00 01. It is read as a new length because the
  // refused one left no partial frame behind.
  p.peerSend(std::string{(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n});
  TAVOconnectBuffer token{};
  EXPECT_EQ(recv_token(p.conn(), &token, TAVOCONNECT_MAX_SETUP_TOKEN), -1);
  EXPECT_EQ(p.conn()->raw_token.size, 0);
}

TEST(FramedTransfer, TimedOutReadResumesTheTokenAndKeepsDeliveredBytes) {
  // The wait runs out inside the second token's length field or its
  // payload: the first token's bytes and the partial frame are both kept.
  std::string first(40, 'f'), second;
  for (int i = 0; i < 60; ++i) second += (char)('a' + i % 26);
  std::string secondFrame = frame(second, 'I');
  // A cut at 2 stops halfway through the length field; a cut at 9 stops after the length, the
  // marker and four message bytes.
  for (size_t cut : {2u, 9u}) {
    Pair p;
    ASSERT_NE(p.pc, nullptr);
    makeFramed(p, 2);
    p.peerSend(frame(first, 'I') + secondFrame.substr(0, cut));
    timeval short_{0, 200000};
    char buf[100];
    EXPECT_EQ(TAVOconnectRecv(p.pc, buf, 100, &short_), -2) << cut;
    p.peerSend(secondFrame.substr(cut));
    // The full 100 bytes are asked for again: 40 come from the first token, already unwrapped, and
    // 60 from the second, whose sent part is not repeated.
    ASSERT_EQ(TAVOconnectRecv(p.pc, buf, 100, &tenSeconds), 0) << cut;
    EXPECT_EQ(std::string(buf, 100), first + second) << cut;
  }
}

TEST(FramedTransfer, AnnouncedLengthReservesNothingUntilItsBytesArrive) {
  Pair p;
  ASSERT_NE(p.pc, nullptr);
  makeFramed(p, 2);
  p.peerSend(std::string("\x7f\xff\xff\xff", 4) + "0123456789");  // INT_MAX announced
  timeval short_{0, 200000};
  char buf[8];
  EXPECT_EQ(TAVOconnectRecv(p.pc, buf, 8, &short_), -2);
  // Ten bytes have come, so the buffer may hold one step at most. Reserving the announced length
  // would let four bytes claim about 2 GiB.
  EXPECT_LE((size_t)p.conn()->raw_token.size, TAVOCONNECT_TOKEN_STEP);

  // A real token of several steps still arrives whole.
  Pair q;
  ASSERT_NE(q.pc, nullptr);
  makeFramed(q, 2);
  // Five steps and a remainder make the buffer grow several times and end off a step boundary.
  std::string message(5 * TAVOCONNECT_TOKEN_STEP + 123, '\0');
  for (size_t i = 0; i < message.size(); ++i) message[i] = (char)(i * 13);
  std::thread writer([&] { q.peerSend(frame(message, 'I')); });
  std::string back(message.size(), '\0');
  EXPECT_EQ(TAVOconnectRecv(q.pc, back.data(), (int)back.size(), &tenSeconds), 0);
  writer.join();
  EXPECT_TRUE(back == message);
}

TEST(FramedTransfer, PeerClosingInsideATokenGivesMinusTwo) {
  Pair p;
  ASSERT_NE(p.pc, nullptr);
  makeFramed(p, 2);
  // The whole frame is 15 bytes; these 8 are the length and the first four bytes of the token.
  p.peerSend(frame("0123456789", 'I').substr(0, 8));
  shutdown(p.peer, SHUT_WR);
  char buf[10];
  EXPECT_EQ(TAVOconnectRecv(p.pc, buf, 10, &tenSeconds), -2);
  // Unlike after a time-out, there is nothing left to resume.
  EXPECT_EQ(p.conn()->raw_token.size, 0);  // the partial token's buffer is freed
}

TEST(FramedTransfer, NoCodecFailsCleanly) {
  Pair p;
  ASSERT_NE(p.pc, nullptr);
  // Sets the level without installing a codec, so a framed send or receive has nothing to wrap or
  // unwrap with and must report its usual failure value.
  p.conn()->SecurityLevel = 2;
  EXPECT_EQ(TAVOconnectSend(p.pc, "x", 1, &tenSeconds), 0);
  char buf[1];
  p.peerSend(frame("x", 'I'));
  EXPECT_EQ(TAVOconnectRecv(p.pc, buf, 1, &tenSeconds), -2);
}
