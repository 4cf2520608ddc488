// The seam between the transport's connection and transfer code and the
// Kerberos module (GSS-API loading, credentials, context set-up, wrapping).
// tavoconnectkrb.cpp fills tavoconnect_kerberos from the Kerberos module; a
// null entry makes the Kerberos levels fail cleanly with an error text, and
// tests put their own codec on a connection to exercise the framing.
#pragma once

#include <stddef.h>

#include "tavoconnectgssc.h"

// Per-message protection used by token-framed transfer at levels 2 and 3.
// Buffers returned in out belong to the codec and are given back through
// release.
struct TAVOconnectTokenCodec {
  // Wraps one message: integrity at level 2, confidentiality requested and
  // required at level 3. 1 with *out set; 0 with *maj_stat the GSS-API major
  // status (0 when only the confidentiality confirmation was missing).
  int (*wrap)(void* context, int level, const TAVOconnectBuffer* in, TAVOconnectBuffer* out,
              unsigned* maj_stat);
  // Unwraps one token; at level 3 the message must have been encrypted.
  // Results as for wrap.
  int (*unwrap)(void* context, int level, const TAVOconnectBuffer* in, TAVOconnectBuffer* out,
                unsigned* maj_stat);
  void (*release)(TAVOconnectBuffer* buf);
  // Deletes the connection's security context (may be null).
  void (*delete_context)(void** context);
};

struct TAVOconnectKerberosSeam {
  // Loads the GSS-API table once; 1 loaded, 0 not with the reason in err_txt.
  int (*load)(char* err_txt, size_t err_size);
  // Initial credentials from a password or, when it is empty, a key table;
  // 1 or 0 with the error recorded.
  int (*acquire_tgt)(const char* username, const char* password, const char* keytab);
  // Sends the preamble and runs the context loop on pc's socket; sets
  // pc->context_hdl, pc->ret_flags and pc->codec. 1 or 0.
  int (*establish_context)(_connection* pc);
  // Codec given to connections whose context was established.
  const TAVOconnectTokenCodec* codec;
};

extern TAVOconnectKerberosSeam tavoconnect_kerberos;
