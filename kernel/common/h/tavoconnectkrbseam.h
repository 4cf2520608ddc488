// The seam between the transport's connection and transfer code and the
// Kerberos module (GSS-API loading, credentials, context set-up). The Kerberos
// module fills tavoconnect_kerberos; until it does, every entry is null and
// the Kerberos levels fail cleanly with the loader's error text.
#pragma once

#include <stddef.h>

#include <mutex>

#include "tavoconnectgssc.h"

// Per-message protection used by token-framed transfer at levels 2 and 3.
// Statuses are GSS-API major statuses, 0 for success; a failure has already
// recorded its text as the process-wide error. Buffers returned in out belong
// to the codec and are given back through release.
struct TAVOconnectTokenCodec {
  unsigned (*wrap)(void* context, int conf_req, const TAVOconnectBuffer* in, int* conf_state,
                   TAVOconnectBuffer* out);
  unsigned (*unwrap)(void* context, const TAVOconnectBuffer* in, TAVOconnectBuffer* out,
                     int* conf_state);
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
  // The first step of pc's context towards pc->ServicePrincipal, without
  // I/O: 1 with *state set (handed to finish_context or abandon_context), or
  // 0 with the error recorded.
  int (*start_context)(_connection* pc, void** state);
  // Sends the preamble and the first token on pc's socket and runs the rest
  // of the exchange; frees state. Sets pc->context_hdl, pc->ret_flags and
  // pc->codec. 1 or 0.
  int (*finish_context)(_connection* pc, void* state);
  // Frees a started context that will not be finished (null: nothing).
  void (*abandon_context)(void* state);
  // Codec given to connections whose context was established.
  const TAVOconnectTokenCodec* codec;
  // Held from acquiring credentials through the context's first step (which
  // takes the service ticket from the shared cache), so that parallel
  // logins never pick up each other's tickets; never across a TCP connect
  // or a wait for the peer.
  std::mutex& (*login_mutex)();
};

extern TAVOconnectKerberosSeam tavoconnect_kerberos;
