// Security contexts against a real acceptor: the preamble, context
// establishment after a login, and messages at levels 1, 2 and 3.
#include "gssload.h"
#include "tavoconnectgssc.h"
#include "k5creds.h"

#include "AcceptorProcess.h"
#include "FramedSocket.h"
#include "KerberosTest.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Drives kerberos_establish_context and kerberos_codec from the client's side of a socket. In the
// tests with a real peer a login comes first, an AcceptorProcess then plays the server, a
// FramedSocket carries preamble, tokens and messages, and the lines read from the acceptor show
// what arrived there. Other tests swap the transport for lambdas, or one entry of the global gss
// table for a stub, to reach failures that such a peer would not give. A test that gets a context
// deletes it at its end. Outcomes are read from return values, the context handle and the current
// error text.
class KerberosContext : public KerberosTest {
protected:
    // Passes no key table, so the password is the secret that counts. The login leaves its
    // credentials where the later context calls in this process find them, which is why it must
    // come before establish.
    bool loginAlice() {
        return s_acquireTGT(realm.get("PASSWORD_USER").c_str(), realm.get("PASSWORD_USER_PASSWORD").c_str(),
                            nullptr) == 1;
    }
    std::string alice() const { return realm.get("PASSWORD_USER") + "@" + realm.realm(); }

    // A context with the service over peer, or none.
    gss_ctx_id_t establish(FramedSocket& peer, int level) {
        // The return value of the call below is not passed on, so callers recognise failure by the
        // handle still being GSS_C_NO_CONTEXT. A context that is returned belongs to the caller,
        // who deletes it.
        gss_ctx_id_t context = GSS_C_NO_CONTEXT;
        OM_uint32 flags = 0;
        kerberos_establish_context(level, realm.servicePrincipal().c_str(), peer.io(), &context, &flags);
        return context;
    }

    // Sends one message through the codec as the transfer code does at level
    // and returns the peer's echo, unwrapped, or what went wrong.
    std::string roundTrip(FramedSocket& peer, gss_ctx_id_t context, int level, const std::string& message) {
        // Level 3 alone asks for encryption; level 2 wraps for integrity. Level 1 sends its bytes
        // unwrapped and so does not come through here.
        const int encrypt = level == 3 ? 1 : 0;
        int confidential = 0;
        TAVOconnectBuffer in = {message.size(), const_cast<char*>(message.data())}, token = {0, nullptr};
        // The codec reports in confidential what it really did. It must equal the request in both
        // directions: at level 2 a token that came out encrypted would count as a failure too.
        if (kerberos_codec.wrap(context, encrypt, &in, &confidential, &token) != 0 || confidential != encrypt)
            return "wrap failed";
        // The result is kept instead of returned at once, so that the token is released on a
        // failed send as well.
        bool sent = peer.sendFrame(token.value, token.length);
        kerberos_codec.release(&token);
        gss_buffer_desc reply;
        // The order of the two tests matters: after a failed send no echo will come, so nothing is
        // waited for.
        if (!sent || !peer.recvFrame(&reply)) return "transfer failed";
        TAVOconnectBuffer wrapped = {reply.length, reply.value}, plain = {0, nullptr};
        // Overwrites confidential, which from here on describes the peer's token and no longer our
        // own.
        unsigned major = kerberos_codec.unwrap(context, &wrapped, &plain, &confidential);
        if (major != 0) return "unwrap failed " + std::to_string(major);
        // Built from pointer and length because a message may hold zero bytes, and copied before
        // the release below frees the memory.
        std::string echoed(static_cast<const char*>(plain.value), plain.length);
        kerberos_codec.release(&plain);
        // Checked one way: at level 3 an unencrypted echo is reported, while at level 2 the flag
        // is ignored and the echo returned as it is.
        return encrypt && !confidential ? "not encrypted" : echoed;
    }
};

TEST_F(KerberosContext, RoundTripsAtEachLevel) {
    ASSERT_TRUE(loginAlice()) << TAVOconnectGetErrorString(nullptr);
    // One login serves all three levels, but each level gets its own acceptor and connection,
    // because the level is announced once, in the preamble at the start of a connection.
    for (int level : {1, 2, 3}) {
        SCOPED_TRACE(level);
        AcceptorProcess acceptor(realm);
        ASSERT_FALSE(acceptor.port().empty());
        FramedSocket peer(acceptor.port());
        ASSERT_TRUE(peer.connected());

        gss_ctx_id_t context = GSS_C_NO_CONTEXT;
        OM_uint32 flags = 0;
        ASSERT_EQ(kerberos_establish_context(level, realm.servicePrincipal().c_str(), peer.io(), &context, &flags), 1)
            << TAVOconnectGetErrorString(nullptr);
        // The acceptor prints the five preamble bytes in hex, so level 3 reads 00007f0103. Its
        // lines come in the order of events, hence the preamble is read before the initiator.
        EXPECT_EQ(acceptor.line(), "PREAMBLE 00007f010" + std::to_string(level));
        EXPECT_EQ(acceptor.line(), "INITIATOR " + alice());
        const OM_uint32 wanted = GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG | GSS_C_CONF_FLAG | GSS_C_INTEG_FLAG;
        // Masking lets the library grant further flags without failing the test. The same four are
        // expected at level 1, although its messages are not wrapped.
        EXPECT_EQ(flags & wanted, wanted);

        // The explicit length keeps the zero byte inside: 6 characters before it, the byte itself
        // and 5 after it make 12. Without the length the string would end after 6.
        const std::string message("hello \0 TAVO", 12);
        if (level == 1) {
            // The filler differs from the message, so bytes that the read left untouched would
            // show up in the comparison.
            std::string echoed(message.size(), '?');
            // At level 1 the bytes travel with neither frame nor token, so the reader must know
            // the count, here the same 12 that were sent.
            ASSERT_TRUE(peer.write(message.data(), message.size()));
            ASSERT_TRUE(peer.read(echoed.data(), echoed.size()));
            EXPECT_EQ(echoed, message);
        } else {
            EXPECT_EQ(roundTrip(peer, context, level, message), message);
            // The acceptor reports the length it unwrapped and whether the token was encrypted:
            // "UNWRAP 12 1" at level 3, "UNWRAP 12 0" at level 2.
            EXPECT_EQ(acceptor.line(), "UNWRAP 12 " + std::to_string(level == 3 ? 1 : 0));
            // An empty message still makes a token and a full round trip. Its echo cannot be
            // mistaken for a failure, since the failure texts of roundTrip are not empty.
            EXPECT_EQ(roundTrip(peer, context, level, ""), "");
            EXPECT_EQ(acceptor.line(), "UNWRAP 0 " + std::to_string(level == 3 ? 1 : 0));
        }
        // Takes the address of the handle so that it can reset it; a deleted context is then not
        // used by accident.
        kerberos_delete_context(&context);
        EXPECT_EQ(context, GSS_C_NO_CONTEXT);
    }
}

TEST_F(KerberosContext, LevelThreeRefusesAMessageWithoutConfidentiality) {
    ASSERT_TRUE(loginAlice()) << TAVOconnectGetErrorString(nullptr);
    // The option weakens the acceptor's replies, not our own tokens. Since roundTrip checks our
    // wrap first, "not encrypted" below can come from the echo alone.
    AcceptorProcess acceptor(realm, {"--no-conf"});
    FramedSocket peer(acceptor.port());
    ASSERT_TRUE(peer.connected());
    gss_ctx_id_t context = establish(peer, 3);
    ASSERT_NE(context, GSS_C_NO_CONTEXT) << TAVOconnectGetErrorString(nullptr);
    // The token itself is sound; only its protection is too weak for level 3.
    EXPECT_EQ(roundTrip(peer, context, 3, "secret"), "not encrypted");
    // The same kind of token is fine at level 2, where integrity is all that is asked.
    EXPECT_EQ(roundTrip(peer, context, 2, "plain"), "plain");
    kerberos_delete_context(&context);
}

TEST_F(KerberosContext, ReplayedAndTamperedTokensAreRefused) {
    ASSERT_TRUE(loginAlice()) << TAVOconnectGetErrorString(nullptr);
    AcceptorProcess acceptor(realm);
    FramedSocket peer(acceptor.port());
    gss_ctx_id_t context = establish(peer, 2);
    ASSERT_NE(context, GSS_C_NO_CONTEXT) << TAVOconnectGetErrorString(nullptr);
    // Calls the codec directly instead of through roundTrip, because the reply token must be kept
    // and presented more than once.
    int confidential = 0;
    TAVOconnectBuffer in = {3, const_cast<char*>("abc")}, token = {0, nullptr};
    ASSERT_EQ(kerberos_codec.wrap(context, 0, &in, &confidential, &token), 0u);
    ASSERT_TRUE(peer.sendFrame(token.value, token.length));
    kerberos_codec.release(&token);
    gss_buffer_desc reply;
    ASSERT_TRUE(peer.recvFrame(&reply));
    std::string copy(static_cast<const char*>(reply.value), reply.length);
    // Points into copy, whose size stays the same, so the bit flipped further down is seen through
    // this buffer too.
    TAVOconnectBuffer wrapped = {copy.size(), copy.data()}, plain = {0, nullptr};
    // Replayed, the token is refused by the replay check.
    ASSERT_EQ(kerberos_codec.unwrap(context, &wrapped, &plain, &confidential), 0u);
    kerberos_codec.release(&plain);
    // Compared with 0 and not tested by GSS_ERROR: a duplicate token is reported by a
    // supplementary status bit, which GSS_ERROR masks out. The first unwrap had to succeed, or
    // this refusal would prove nothing about replay.
    EXPECT_NE(kerberos_codec.unwrap(context, &wrapped, &plain, &confidential), 0u);
    EXPECT_EQ(plain.value, nullptr);
    // Changed, it fails its checksum.
    copy.back() ^= 0x01;
    // Unlike a replay, a failed checksum is a routine error, so here GSS_ERROR must hold.
    unsigned major = kerberos_codec.unwrap(context, &wrapped, &plain, &confidential);
    EXPECT_TRUE(GSS_ERROR(major)) << std::hex << major;
    EXPECT_EQ(plain.value, nullptr);
    kerberos_delete_context(&context);
}

TEST_F(KerberosContext, WithoutAPrincipalTheTargetIsCache) {
    ASSERT_TRUE(loginAlice()) << TAVOconnectGetErrorString(nullptr);
    AcceptorProcess acceptor(realm);
    FramedSocket peer(acceptor.port());
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    OM_uint32 flags = 0;
    // The preamble goes out before the context is initiated, so the acceptor still sees one
    // although establishment fails.
    EXPECT_EQ(kerberos_establish_context(2, nullptr, peer.io(), &context, &flags), 0);
    EXPECT_EQ(context, GSS_C_NO_CONTEXT);
    EXPECT_EQ(acceptor.line(), "PREAMBLE 00007f0102");
    std::string text = TAVOconnectGetErrorString(nullptr);
    // d0000 is GSS_S_FAILURE, 13 shifted left by 16 bits. The minor status is left open and the
    // library's explanation is checked separately.
    EXPECT_EQ(text.rfind("Error initializing context:  , maj_stat = d0000, min_stat = ", 0), 0u) << text;
    EXPECT_NE(text.find("Server cache@" + realm.realm() + " not found in Kerberos database"), std::string::npos)
        << text;
}

TEST_F(KerberosContext, AShortPreambleWriteFailsWithoutText) {
    // After the argument handed to the callbacks come the raw write for the preamble, then sending
    // and receiving of a token. With the first one failing, the other two should not matter.
    KerberosTokenIo refusing = {nullptr, [](void*, const void*, size_t) { return false; },
                                [](void*, const void*, size_t) { return true; },
                                [](void*, gss_buffer_desc*) { return false; }};
    // Plants a known text; finding it unchanged afterwards shows that this failure records none of
    // its own.
    eformat("earlier", 0);
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    OM_uint32 flags = 0;
    EXPECT_EQ(kerberos_establish_context(3, "tavo/zorvo.test", refusing, &context, &flags), 0);
    EXPECT_STREQ(TAVOconnectGetErrorString(nullptr), "earlier");
}

TEST_F(KerberosContext, APeerThatHangsUpDuringEstablishmentIsReported) {
    ASSERT_TRUE(loginAlice()) << TAVOconnectGetErrorString(nullptr);
    // The lambdas capture nothing, so the counter reaches them through the pointer that is the
    // first member of the io structure.
    struct Io {
        int sentTokens = 0;
    } state;
    KerberosTokenIo io = {&state, [](void*, const void*, size_t) { return true; },
                          [](void* arg, const void*, size_t) {
                              ++static_cast<Io*>(arg)->sentTokens;
                              return true;
                          },
                          [](void*, gss_buffer_desc*) { return false; }};
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    OM_uint32 flags = 0;
    EXPECT_EQ(kerberos_establish_context(2, realm.servicePrincipal().c_str(), io, &context, &flags), 0);
    // Exactly one token went out before the missing answer ended the loop. Both statuses in the
    // text are 0 because the transport failed, not the GSS-API.
    EXPECT_EQ(state.sentTokens, 1);
    EXPECT_EQ(context, GSS_C_NO_CONTEXT);
    EXPECT_STREQ(TAVOconnectGetErrorString(nullptr),
                 "Cannot receive next input token in s_establish_context:  , maj_stat = 0, min_stat = 0");
}

// A context initiation that completes at once and reports every flag but
// mutual authentication: a server that never proved who it is.
OM_uint32 completesWithoutMutual(OM_uint32* minor, gss_cred_id_t, gss_ctx_id_t*, gss_name_t, gss_OID, OM_uint32,
                                 OM_uint32, gss_channel_bindings_t, gss_buffer_t, gss_OID*, gss_buffer_t output,
                                 OM_uint32* ret_flags, OM_uint32*) {
    *minor = 0;
    *output = GSS_C_EMPTY_BUFFER;
    *ret_flags = GSS_C_REPLAY_FLAG | GSS_C_CONF_FLAG | GSS_C_INTEG_FLAG;
    // Complete with an empty output token: nothing is left to exchange, so the missing flag is the
    // one reason to refuse.
    return GSS_S_COMPLETE;
}

TEST_F(KerberosContext, AContextWithoutMutualAuthenticationIsRefused) {
    // The table is global to the process. It is copied whole and put back right after the call,
    // before the checks, so that other tests get the library's own function again.
    const GSS_API_PTRS saved = gss;
    gss.init_sec_context = completesWithoutMutual;
    KerberosTokenIo io = {nullptr, [](void*, const void*, size_t) { return true; },
                          [](void*, const void*, size_t) { return true; },
                          [](void*, gss_buffer_desc*) { return false; }};
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    OM_uint32 flags = 0;
    const int result = kerberos_establish_context(2, realm.servicePrincipal().c_str(), io, &context, &flags);
    gss = saved;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(context, GSS_C_NO_CONTEXT);
    EXPECT_STREQ(TAVOconnectGetErrorString(nullptr),
                 "Mutual authentication not established with the server:  , maj_stat = 0, min_stat = 0");
}

// A message that the library refuses to wrap or unwrap (here: no context at
// all) leaves the GSS-API's text on the connection, with its major status as
// the connection's code.
TEST_F(KerberosContext, WrapAndUnwrapFailuresReachTheConnectionsErrorText) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    _connection* pc = tavoconnect_new_connection();
    ASSERT_NE(pc, nullptr);
    // The connection takes over this end and closes it in TAVOconnectClose; the test closes just
    // the other end.
    pc->sock = pair[0];
    // The fields are set by hand and no context is among them. Level 2 with the codec sends each
    // message through wrap or unwrap, which then fail inside the library.
    pc->SecurityLevel = 2;
    pc->SecurityType = 1;
    pc->codec = &kerberos_codec;
    timeval limit = {5, 0};

    EXPECT_EQ(TAVOconnectSend(pc, "abc", 3, &limit), 0);
    std::string text = TAVOconnectGetErrorString(pc);
    // The library's text comes first, and the line of the TAVOconnect function is appended after a
    // newline.
    EXPECT_EQ(text.rfind("Cannot wrap message:  , maj_stat = ", 0), 0u) << text;
    EXPECT_NE(text.find("\nTAVOconnectSend():  message could not be wrapped.  "), std::string::npos) << text;
    // The error bits sit at the top of a 32-bit word, so the signed code is cast back to unsigned
    // before it is tested.
    EXPECT_TRUE(GSS_ERROR(static_cast<OM_uint32>(TAVOconnectGetErrorCode(pc)))) << TAVOconnectGetErrorCode(pc);

    // A frame is a four-byte length, high byte first, followed by that many bytes: 3, then "xyz",
    // 7 bytes in all.
    const char frame[] = {0, 0, 0, 3, 'x', 'y', 'z'};
    ASSERT_EQ(write(pair[1], frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
    char buf[3];
    // Where TAVOconnectSend answered 0, this function returns the major status itself, the same
    // number that is kept as the connection's code.
    const int result = TAVOconnectRecv(pc, buf, 3, &limit);
    EXPECT_TRUE(GSS_ERROR(static_cast<OM_uint32>(result))) << result;
    EXPECT_EQ(TAVOconnectGetErrorCode(pc), result);
    text = TAVOconnectGetErrorString(pc);
    EXPECT_EQ(text.rfind("Cannot unwrap message:  , maj_stat = ", 0), 0u) << text;
    EXPECT_NE(text.find("\nTAVOconnectRecv():  message could not be unwrapped.  "), std::string::npos) << text;
    EXPECT_STREQ(TAVOconnectGetErrorString(nullptr), "");  // moved to the connection

    TAVOconnectClose(pc);
    close(pair[1]);
}

}  // namespace
