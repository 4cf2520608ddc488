// Data transfer over an open connection: the send and receive calls, the
// loops that write and read the socket (or the TLS layer) with time-outs,
// and the framing of protected messages as tokens behind a 4-byte big-endian
// length, unwrapped through the connection's token codec.

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <climits>

#include "netssl.h"
#include "tavoconnectgssc.h"
#include "tavoconnectkrbseam.h"

namespace {

bool isTLS(const _connection* pc) { return pc->SecurityType == 2 && pc->sslddbp; }

void releaseUnwrapped(_connection* pc) {
  if (pc->unwrapped_msg.value && pc->codec && pc->codec->release)
    pc->codec->release(&pc->unwrapped_msg);
  pc->unwrapped_msg.value = nullptr;
  pc->unwrapped_msg.length = 0;
  free(pc->own_rest);
  pc->own_rest = nullptr;
  pc->leftover_msg = nullptr;
  pc->extra_length = 0;
}

// Delivers up to ilen bytes of the waiting rest into ibuf; the count.
int takeRest(_connection* pc, char* ibuf, int ilen) {
  if (!pc->leftover_msg || pc->extra_length <= 0) return 0;
  int take = pc->extra_length < ilen ? pc->extra_length : ilen;
  memcpy(ibuf, pc->leftover_msg, (size_t)take);
  pc->leftover_msg += take;
  pc->extra_length -= take;
  if (pc->extra_length == 0) releaseUnwrapped(pc);
  return take;
}

// A fixed read whose wait ran out keeps what it already took off the wire as
// the waiting rest, so the next receive delivers it first and the stream
// stays aligned. Called only when no rest is waiting.
void keepRest(_connection* pc, const char* bytes, int n) {
  if (n <= 0) return;
  releaseUnwrapped(pc);
  pc->own_rest = static_cast<char*>(malloc((size_t)n));
  if (!pc->own_rest) {
    dwConnectionError = ENOMEM;
    return;
  }
  memcpy(pc->own_rest, bytes, (size_t)n);
  pc->leftover_msg = pc->own_rest;
  pc->extra_length = n;
}

void resetFrame(_connection* pc, bool freeBuffer) {
  pc->frame_have = 0;
  if (!freeBuffer) return;
  free(pc->raw_token.buf.value);
  pc->raw_token.buf.value = nullptr;
  pc->raw_token.buf.length = 0;
  pc->raw_token.size = 0;
}

// The dump of one message, unless the caller asked to skip it.
void dumpMessage(_connection* pc, int length, const void* data) {
  if (pc->skipDump) return;
  tavoconnect_trace_data(length, data);
}

// Sends the rest once the socket can be written again. Returns the count
// written, 0 for a peer that closed, -1 with errno.
ssize_t sendRetryingOnce(int fd, const char* buf, size_t n) {
  ssize_t rc = send(fd, buf, n, MSG_NOSIGNAL);
  if (rc < 0 && errno == EINTR) rc = send(fd, buf, n, MSG_NOSIGNAL);
  return rc;
}

const char* fatalSendName(int err) {
  switch (err) {
    case EPIPE: return "EPIPE";
    case ENETDOWN: return "ENETDOWN";
    case ENETUNREACH: return "ENETUNREACH";
    case ENETRESET: return "ENETRESET";
    case ECONNRESET: return "ECONNRESET";
    default: return nullptr;
  }
}

int writePlain(_connection* pc, const char* buf, int nbyte) {
  int done = 0;
  bool waitFirst = false;
  while (done < nbyte) {
    if (waitFirst) {
      short revents = 0;
      int ready = tavoconnect_poll(pc->sock, POLLOUT, pc->ptimeout, &revents);
      if (ready < 0) {
        pc->error = errno;
        AppendError("write_all:  select() returned error.  ", pc->error, pc);
        return -1;
      }
      if (ready == 0) {
        AppendError("write_all:  select() timed out.  ", 0, pc);
        return done;
      }
    }
    ssize_t n = waitFirst ? sendRetryingOnce(pc->sock, buf + done, (size_t)(nbyte - done))
                          : send(pc->sock, buf + done, (size_t)(nbyte - done), MSG_NOSIGNAL);
    if (n > 0) {
      done += (int)n;
      waitFirst = false;
      continue;
    }
    if (n == 0) {
      tavoconnect_tracelog(5, "peer disconnect in write_all().\n");
      AppendError("write_all:  peer disconnect.  ", 0, pc);
      return done;
    }
    int err = errno;
    if (const char* name = fatalSendName(err)) {
      pc->error = err;
      char text[80];
      snprintf(text, sizeof text, "write_all:  send() returned error %s.  ", name);
      AppendError(text, err, pc);
      return -1;
    }
    if (waitFirst && err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
      pc->error = err;
      AppendError("write_all:  send() returned error.  ", err, pc);
      return -1;
    }
    waitFirst = true;
  }
  return done;
}

int readPlain(_connection* pc, char* buf, int nbyte, int vread) {
  int got = 0;
  while (got < nbyte) {
    short revents = 0;
    int ready = tavoconnect_poll(pc->sock, POLLIN, pc->ptimeout, &revents);
    tavoconnect_tracelog(1, "select returned %d in read_all().\n", ready);
    if (ready < 0) {
      pc->error = errno;
      tavoconnect_tracelog(5, "read_all:  error %d following select().\n", pc->error);
      AppendError("read_all:  error following select().  ", pc->error, pc);
      return -1;
    }
    if (ready == 0) {
      tavoconnect_tracelog(4, "select timed out in read_all().\n");
      AppendError("read_all:  select() timed out.  ", 0, pc);
      pc->readTimedOut = 1;
      return got;
    }
    ssize_t n = recv(pc->sock, buf + got, (size_t)(nbyte - got), 0);
    if (n < 0 && errno == EINTR) n = recv(pc->sock, buf + got, (size_t)(nbyte - got), 0);
    if (n > 0) {
      got += (int)n;
      if (vread) return got;
      continue;
    }
    if (n == 0) {
      tavoconnect_tracelog(3, "read_all:  peer disconnect after %d bytes.\n", got);
      AppendError("read_all:  peer disconnect.  ", 0, pc);
      return got;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    pc->error = errno;
    tavoconnect_tracelog(5, "read_all:  recv() returned error %d.\n", pc->error);
    AppendError("read_all:  recv() returned error.  ", pc->error, pc);
    return -1;
  }
  return got;
}

// The error exit of a receive at levels below 2.
int receiveFailed(_connection* pc) {
  if (pc->SecurityType == 2 && pc->error != 0) {
    if (pc->error == TAVOCONNECT_SSL_TIMEOUT) {
      pc->error = 0;
      return -2;
    }
    if (pc->sslerrortext && *pc->sslerrortext)
      AppendError(pc->sslerrortext, pc->error > 0 ? pc->error : 0, pc);
  }
  return pc->error ? pc->error : -2;
}

int receiveFramedFailed(_connection* pc) {
  tavoconnect_tracelog(1, "TAVOconnectRecv() returning pc->error=%d at reterr:\n", pc->error);
  return pc->error ? pc->error : -2;
}

// Levels 2 and above: unwraps tokens until the wanted bytes (or, in
// variable-read mode, some bytes) are delivered, after the delivered bytes
// the waiting rest gave. Returns the count delivered or -1.
int receiveFramed(_connection* pc, char* ibuf, int ilen, bool vread, int delivered) {
  if (delivered == ilen || (vread && delivered > 0)) return delivered;
  const TAVOconnectTokenCodec* codec = pc->codec;
  if (!codec || !codec->unwrap) {
    AppendError("No message protection is available on this connection.", 0, pc);
    return -1;
  }
  while (delivered < ilen) {
    TAVOconnectBuffer token;
    if (recv_token(pc, &token) != 0) {
      if (pc->readTimedOut) keepRest(pc, ibuf, delivered);
      return -1;
    }
    TAVOconnectBuffer message = {0, nullptr};
    int confidential = 0;
    unsigned status = codec->unwrap(pc->context_hdl, &token, &message, &confidential);
    if (status != 0) {
      pc->error = (int)status;
      AppendError("TAVOconnectRecv():  message could not be unwrapped.  ", 0, pc);
      return -1;
    }
    if (pc->SecurityLevel == 3 && !confidential) {
      if (codec->release) codec->release(&message);
      pc->error = 0;
      AppendError("TAVOconnectRecv():  message was not encrypted.  ", 0, pc);
      return -1;
    }
    size_t want = (size_t)(ilen - delivered);
    if (message.length > want) {
      memcpy(ibuf + delivered, message.value, want);
      pc->unwrapped_msg = message;
      pc->leftover_msg = static_cast<char*>(message.value) + want;
      pc->extra_length = (int)(message.length - want);
      delivered = ilen;
    } else {
      if (message.length) memcpy(ibuf + delivered, message.value, message.length);
      delivered += (int)message.length;
      if (codec->release) codec->release(&message);
      if (vread && delivered > 0) break;
    }
  }
  return delivered;
}

}  // namespace

int write_all(_connection* pc, const char* buf, int nbyte) {
  if (isTLS(pc)) {
    if (SSLsendTAVOconnect(pc->sslddbp, buf, (unsigned)(nbyte < 0 ? 0 : nbyte))) return nbyte;
    tavoconnect_tracelog(3, "write_all:  SSLsendTAVOconnect() returned error.\n");
    if (pc->sslerrortext && *pc->sslerrortext) {
      AppendError(pc->sslerrortext, pc->error >= 0 ? pc->error : 0, pc);
      tavoconnect_tracelog(3, "%s\n", tc_text(pc->ErrorString, ""));
    }
    return -1;
  }
  if (nbyte <= 0) return 0;
  return writePlain(pc, buf, nbyte);
}

int read_all(_connection* pc, char* buf, int nbyte, int vread) {
  pc->readTimedOut = 0;
  tavoconnect_tracelog(1, "read_all(%d)\n", nbyte);
  if (pc->ptimeout) tavoconnect_tracelog(3, "timeout = %d\n", (int)pc->ptimeout->tv_sec);
  int got;
  if (isTLS(pc)) {
    int seconds = pc->ptimeout ? (int)(pc->ptimeout->tv_sec > INT_MAX ? INT_MAX : pc->ptimeout->tv_sec)
                               : -64;
    int hundredths = pc->ptimeout ? (int)(pc->ptimeout->tv_usec / 10000) : 0;
    got = SSLrecvTAVOconnect(pc->sslddbp, buf, nbyte, seconds, !vread, hundredths);
    if (pc->error == TAVOCONNECT_SSL_TIMEOUT) pc->readTimedOut = 1;
  } else {
    if (nbyte <= 0) return 0;
    got = readPlain(pc, buf, nbyte, vread);
  }
  if (got == nbyte) tavoconnect_tracelog(1, "recv_all returning %d characters\n", got);
  return got;
}

int send_token(_connection* pc, const TAVOconnectBuffer* token) {
  pc->error = 0;
  if (token->length > INT_MAX) {
    AppendError("send_token():  token too long.  ", 0, pc);
    return -1;
  }
  unsigned char length[4] = {(unsigned char)(token->length >> 24),
                             (unsigned char)(token->length >> 16),
                             (unsigned char)(token->length >> 8), (unsigned char)token->length};
  int n = write_all(pc, reinterpret_cast<const char*>(length), 4);
  if (n != 4) {
    tavoconnect_tracelog(5,
                         "write_all() could not write length field in send_token(), wrote %d "
                         "characters\n",
                         n);
    return -1;
  }
  n = write_all(pc, static_cast<const char*>(token->value), (int)token->length);
  if (n != (int)token->length) {
    tavoconnect_tracelog(5, "write_all() could not write data in send_token(), wrote %d characters\n",
                         n);
    return -1;
  }
  return 0;
}

int recv_token(_connection* pc, TAVOconnectBuffer* tok, size_t maxlen) {
  pc->error = 0;
  while (pc->frame_have < 4) {
    int n = read_all(pc, reinterpret_cast<char*>(pc->frame_head) + pc->frame_have,
                     (int)(4 - pc->frame_have), 0);
    if (n > 0) pc->frame_have += (size_t)n;
    if (pc->frame_have < 4) {
      tavoconnect_tracelog(5, "receive_token() could not receive token length, received %d bytes\n",
                           (int)pc->frame_have);
      if (!pc->readTimedOut) resetFrame(pc, false);  // a time-out resumes the frame later
      return -1;
    }
    if (pc->frame_have == 4)
      tavoconnect_tracelog(3, "receive_token() token length %lu\n",
                           (unsigned long)(((size_t)pc->frame_head[0] << 24) |
                                           ((size_t)pc->frame_head[1] << 16) |
                                           ((size_t)pc->frame_head[2] << 8) | pc->frame_head[3]));
  }
  const unsigned char* head = pc->frame_head;
  size_t length = ((size_t)head[0] << 24) | ((size_t)head[1] << 16) | ((size_t)head[2] << 8) | head[3];
  if (length > maxlen || length > INT_MAX) {
    tavoconnect_tracelog(5, "receive_token() token length %lu over the limit of %lu\n",
                         (unsigned long)length, (unsigned long)maxlen);
    AppendError("receive_token():  token length over the limit.  ", 0, pc);
    resetFrame(pc, true);
    return -1;
  }
  // The buffer grows with the bytes that arrive, at most one step ahead of
  // them, never to a length the peer only announced.
  size_t have = pc->frame_have - 4;
  while (have < length) {
    size_t step = length - have < TAVOCONNECT_TOKEN_STEP ? length - have : TAVOCONNECT_TOKEN_STEP;
    size_t capacity = (size_t)pc->raw_token.size;
    if (capacity < have + step) {
      size_t grown = capacity * 2 < length ? capacity * 2 : length;
      if (grown < have + step) grown = have + step;
      void* bigger = realloc(pc->raw_token.buf.value, grown);
      if (!bigger) {
        dwConnectionError = ENOMEM;
        resetFrame(pc, true);
        return -1;
      }
      pc->raw_token.buf.value = bigger;
      pc->raw_token.size = (int)grown;
    }
    int n = read_all(pc, static_cast<char*>(pc->raw_token.buf.value) + have, (int)step, 0);
    if (n > 0) have += (size_t)n;
    pc->frame_have = 4 + have;
    if (n != (int)step) {
      tavoconnect_tracelog(5, "receive_token() could not receive data, received %d bytes\n",
                           (int)have);
      if (!pc->readTimedOut) resetFrame(pc, true);
      return -1;
    }
  }
  resetFrame(pc, false);
  pc->raw_token.buf.length = length;
  tok->length = length;
  tok->value = pc->raw_token.buf.value;
  return 0;
}

extern "C" TAVOCONNECT_API int TAVOconnectSend(void* pcon, const char* obuf, int olen,
                                               const struct timeval* timeout) {
  auto pc = static_cast<_connection*>(pcon);
  if (!pc || pc->sock == -1 || olen < 0 || (olen > 0 && !obuf)) return 0;
  free(pc->ErrorString);
  pc->ErrorString = nullptr;
  if (pc->sslerrortext) pc->sslerrortext[0] = '\0';
  tavoconnect_clear_error();
  tavoconnect_store_timeout(pc, timeout);
  tavoconnect_tracelog(3, "TAVOconnectSend(%lX,%lX,%d,%lX)\n", (unsigned long)(uintptr_t)pc,
                       (unsigned long)(uintptr_t)obuf, olen, (unsigned long)(uintptr_t)timeout);
  dumpMessage(pc, olen, obuf);
  pc->skipDump = 0;
  if (pc->SecurityLevel < 2) {
    if (write_all(pc, obuf, olen) == olen) return 1;
    tavoconnect_tracelog(5, "Send failed\n");
    if (pc->ErrorString) tavoconnect_tracelog(5, "TAVOconnectErrorArray=%s\n", pc->ErrorString);
    return 0;
  }
  const TAVOconnectTokenCodec* codec = pc->codec;
  TAVOconnectBuffer in = {(size_t)olen, const_cast<char*>(obuf)};
  TAVOconnectBuffer wrapped = {0, nullptr};
  int confidential = 0;
  bool encrypt = pc->SecurityLevel == 3;
  unsigned status = codec && codec->wrap
                        ? codec->wrap(pc->context_hdl, encrypt ? 1 : 0, &in, &confidential, &wrapped)
                        : 0;
  bool ok = codec && codec->wrap && status == 0;
  if (status != 0) {
    pc->error = (int)status;
    AppendError("TAVOconnectSend():  message could not be wrapped.  ", 0, pc);
  }
  if (ok && encrypt && !confidential) ok = false;
  if (ok) ok = send_token(pc, &wrapped) == 0;
  if (wrapped.value && codec && codec->release) codec->release(&wrapped);
  if (!ok) {
    tavoconnect_tracelog(5, "TAVOconnectSend() failed.");
    return 0;
  }
  tavoconnect_tracelog(3, "TAVOconnectSend() succeeded");
  return 1;
}

extern "C" TAVOCONNECT_API int TAVOconnectRecv(void* pcon, char* ibuf, int ilen,
                                               const struct timeval* timeout) {
  auto pc = static_cast<_connection*>(pcon);
  tavoconnect_tracelog(3, "TAVOconnectRecv(%lx, %lx, %d, %lx)\n", (unsigned long)(uintptr_t)pc,
                       (unsigned long)(uintptr_t)ibuf, ilen, (unsigned long)(uintptr_t)timeout);
  if (!pc || pc->sock == -1) {
    tavoconnect_tracelog(5, "TAVOconnectRecv() called while not connected.\n");
    return -1;
  }
  free(pc->ErrorString);
  pc->ErrorString = nullptr;
  pc->error = 0;
  if (pc->sslerrortext) pc->sslerrortext[0] = '\0';
  tavoconnect_clear_error();
  if (ilen == 0) {
    pc->rdlen = 0;
    return 0;
  }
  if (ilen < 0 || !ibuf) {
    eformat("Negative read length requested of TAVOconnectRecv():  ", 0);
    return -1;
  }
  tavoconnect_store_timeout(pc, timeout);
  bool vread = (pc->modes & 1) != 0;
  // A rest left by an earlier receive comes first.
  int delivered = takeRest(pc, ibuf, ilen);
  if (pc->SecurityLevel < 2) {
    if (delivered < ilen && !(vread && delivered > 0)) {
      int got = read_all(pc, ibuf + delivered, ilen - delivered, vread ? 1 : 0);
      if (got > 0) delivered += got;
    }
    if (!vread && delivered != ilen) {
      if (pc->readTimedOut && delivered > 0) {
        keepRest(pc, ibuf, delivered);
        pc->rdlen = 0;
      } else {
        pc->rdlen = (unsigned)delivered;
      }
      tavoconnect_tracelog(4, "TAVOconnectRecv(len=%d) FREAD received %d with pc->error=%d.\n",
                           ilen, delivered, pc->error);
      return receiveFailed(pc);
    }
    if (vread && delivered <= 0) {
      pc->rdlen = 0;
      tavoconnect_tracelog(3, "TAVOconnectRecv() VREAD got pc->error=%d.\n", pc->error);
      return receiveFailed(pc);
    }
  } else {
    delivered = receiveFramed(pc, ibuf, ilen, vread, delivered);
    if (delivered < 0) return receiveFramedFailed(pc);
  }
  pc->rdlen = (unsigned)delivered;
  dumpMessage(pc, delivered, ibuf);
  return 0;
}
