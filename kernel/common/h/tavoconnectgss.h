// Public interface of the transport library tavoconnect: the TLS configuration
// record, the exported C functions over opaque connection and listener handles,
// and the wrapper class TAVOconnect. Used by the core library's secure socket
// and by programs that talk to the server's transport directly.
#pragma once

#include <stddef.h>
#include <stdio.h>
#include <sys/time.h>

#define TAVOCONNECT_API __attribute__((visibility("default")))

// Security levels carried by every connect and listen call.
enum {
  TAVOCONNECT_LEVEL_NONE = 0,
  TAVOCONNECT_LEVEL_AUTH = 1,
  TAVOCONNECT_LEVEL_AUTH_ENCAP = 2,
  TAVOCONNECT_LEVEL_AUTH_ENCRYPT = 3,
  TAVOCONNECT_LEVEL_SSL = 10,
  TAVOCONNECT_LEVEL_SSL_IMMEDIATE = 11
};

// TLS configuration: fifteen NUL-terminated texts, null meaning "not set";
// numbers are decimal text. A record filled by GetSSLConfig owns every text
// (separate heap blocks) and is released with freeTAVOconnectSSLconfig; a
// record passed at level 11 stays the caller's and is only read during the
// call (the library keeps its own copy).
typedef struct _TAVOCONNECTSSLCONFIG {
  char* Protocols;
  char* KeyType;
  char* VerifyPeer;
  char* VerifyDepth;
  char* CipherList;
  char* Password;
  char* CertFile;
  char* KeyFile;
  char* CAfile;
  char* CApath;
  char* VerifyHost;
  char* TLSMinVersion;
  char* TLSMaxVersion;
  char* Ciphersuites;
  char* Role;
} TAVOconnectSSLconfig, *PTAVOCONNECTSSLCONFIG;

#ifdef __cplusplus
extern "C" {
#endif

// Errors. A handle may be null: the last error of a call without a handle
// is then read, which the library keeps per thread (read it on the thread
// that made the call). The returned text belongs to the library and stays
// valid until the next call into it on that handle (or, for null, on the
// calling thread).
TAVOCONNECT_API int TAVOconnectGetErrorCode(void* handle);
TAVOCONNECT_API char* TAVOconnectGetErrorString(void* handle);
// Copies the 15-character version and its NUL into VersionOut (16 bytes)
// when it is not null; returns 16.
TAVOCONNECT_API size_t TAVOconnectGetVersion(char* VersionOut);

// Trace. The path is copied. The stream stays the caller's.
TAVOCONNECT_API void TAVOconnectSetTraceFile(const char* filepath, int level);
TAVOCONNECT_API void TAVOconnectSetTraceFilePtr(FILE* fp, int level);
TAVOCONNECT_API void TAVOconnectSetKVQTracefileLogLevel(int level);
// Writes the caller's text as one trace line at level (1 to 5, as the
// library's own lines), so that its users can record their decisions there.
TAVOCONNECT_API void TAVOconnectTraceText(int level, const char* text);
// The next message sent on this connection is not hex-dumped (the core uses
// it for the login request). 1, or 0 for a null handle.
TAVOCONNECT_API int TAVOconnectSkipNextTraceDump(void* handle);

// TLS configuration file (INI style). GetSSLConfig fills a zeroed record:
// -1 the file cannot be opened, 0 no such section, 1 read.
TAVOCONNECT_API int GetSSLConfig(const char* FileName, const char* ConfigName,
                                 PTAVOCONNECTSSLCONFIG out);
// Leaves the stream after the section's head line and gives 1; at end of
// file closes the stream and gives 0.
TAVOCONNECT_API int FindSection(FILE* fp, const char* section);
// One line with all white space removed, in data (size bytes); null at end
// of file or when the line does not fit.
TAVOCONNECT_API char* GetLine(FILE* fp, char* data, size_t size);
TAVOCONNECT_API void freeTAVOconnectSSLconfig(PTAVOCONNECTSSLCONFIG config);

// Client connections. Each returns a handle, closed with TAVOconnectClose,
// or null; the process-wide error then tells why. At level 11 principal
// points at a TAVOconnectSSLconfig record.
TAVOCONNECT_API void* TAVOconnectLoginToHostPort(const char* address, const char* port,
                                                 const struct timeval* timeout,
                                                 int SecurityLevel, const char* username,
                                                 const char* password, const char* authority,
                                                 const char* principal);
TAVOCONNECT_API void* TAVOconnectToHostPort(const char* address, const char* port,
                                            const struct timeval* timeout, int SecurityLevel,
                                            const char* principal);
TAVOCONNECT_API void* TAVOconnectLoginToServer(const char* server, const struct timeval* timeout,
                                               const char* username, const char* password,
                                               const char* authority);
TAVOCONNECT_API void* TAVOconnectToServer(const char* server, const struct timeval* timeout);
TAVOCONNECT_API int TAVOconnectClose(void* handle);

// Accessors; a null handle gives 0 (the descriptor -1).
TAVOCONNECT_API int TAVOconnectSetSecurityLevel(void* handle, int SecurityLevel);
TAVOCONNECT_API int TAVOconnectGetSecurityLevel(void* handle);
TAVOCONNECT_API int TAVOconnectGetSecurityType(void* handle);
TAVOCONNECT_API unsigned TAVOconnectGetMode(void* handle);
TAVOCONNECT_API unsigned TAVOconnectSetMode(void* handle, unsigned newmode);
TAVOCONNECT_API unsigned TAVOconnectGetRdlen(void* handle);
TAVOCONNECT_API int TAVOconnectGetSocketDescriptor(void* handle);
// Process-wide socket buffer sizes for later sockets; -1 only asks.
TAVOCONNECT_API int TAVOconnectSetRcvBufSize(int newValue);
TAVOCONNECT_API int TAVOconnectSetSndBufSize(int newValue);
// Local address and port for the next client socket only; both are copied.
TAVOCONNECT_API int TAVOconnectSetLocalBindings(const char* address, const char* port);

// Data transfer. Send gives 1 when every byte went out, else 0. Recv gives 0
// when ilen bytes (or, in variable-read mode, some bytes) were delivered;
// -1 for a null or closed connection or a negative length; else the
// connection's error code, or -2 when the wait ran out or the peer closed.
TAVOCONNECT_API int TAVOconnectSend(void* pcon, const char* obuf, int olen,
                                    const struct timeval* timeout);
TAVOCONNECT_API int TAVOconnectRecv(void* pcon, char* ibuf, int ilen,
                                    const struct timeval* timeout);

// Listener: plain (level 0) or TLS (10, 11 with a server configuration).
// Accepted connections are independent handles closed with TAVOconnectClose.
TAVOCONNECT_API void* TAVOconnectListen(const char* address, const char* port,
                                        int SecurityLevel, const char* principal, int max_conn);
// Fills rhost (rhostlen bytes) with the peer's numeric address and *rport
// with its port when they are not null.
TAVOCONNECT_API void* TAVOconnectAccept(void* listener, char* rhost, size_t rhostlen,
                                        unsigned int* rport, const struct timeval* timeout);
TAVOCONNECT_API int TAVOconnectCloseListener(void* listener);
// The port a listener's first socket is bound to (useful with port "0"); 0
// when there is none.
TAVOCONNECT_API unsigned TAVOconnectGetListenPort(void* listener);

// Kerberos. InitContext secures a TCP socket the caller has connected (levels
// 0 to 3) and takes it over: the handle owns it from then on, and a failure
// after the take-over closes it. GeneratePrincipalName writes a service
// principal name for a host and product into OutName (OutNameSz bytes).
// The three settings are copied and kept for callers; the library reads none.
TAVOCONNECT_API void* TAVOconnectInitContext(int sock, const struct timeval* timeout,
                                             int SecurityLevel, const char* username,
                                             const char* password, const char* authority,
                                             const char* principal);
TAVOCONNECT_API int TAVOconnectGeneratePrincipalName(char* IPAddress, char* ServerType,
                                                     char* Product, char* OutName, int OutNameSz);
TAVOCONNECT_API int TAVOconnectSetLibPath(char* text);
TAVOCONNECT_API int TAVOconnectSetLibExtension(char* text);
TAVOCONNECT_API int TAVOconnectSetLibVersion(int version);

#ifdef __cplusplus
}

// Wraps one transport handle (connection or listener) with its level and
// service principal. Owns the handle and closes it when destroyed; not
// copyable.
class TAVOCONNECT_API TAVOconnect {
 public:
  TAVOconnect(int RequestedSecurityLevel, const char* TargetServicePrincipal, size_t len);
  explicit TAVOconnect(int RequestedSecurityLevel);
  ~TAVOconnect();
  TAVOconnect(const TAVOconnect&) = delete;
  TAVOconnect& operator=(const TAVOconnect&) = delete;

  int LoginAndConnectToHostPort(const char* host, const char* port, const struct timeval* timeout,
                                const char* username, const char* password,
                                const char* authority);
  int ConnectToHostPort(const char* host, const char* port, const struct timeval* timeout);
  int LoginAndConnectToServer(const char* server, const struct timeval* timeout,
                              const char* username, const char* password, const char* authority);
  int ConnectToServer(const char* server, const struct timeval* timeout);
  int Receive(char* buffer, size_t length, const struct timeval* timeout);
  int Send(const char* buffer, size_t length, const struct timeval* timeout);
  int SetSecurityLevel(int RequestedSecurityLevel);
  int GetSecurityLevel();
  int GetConnectionError();
  int Listen(const char* address, const char* port, const char* principal, int max_conn);
  // A new object owning the accepted connection (the caller deletes it), or
  // null.
  TAVOconnect* Accept(char* rhost, size_t rhostlen, unsigned int* rport,
                      const struct timeval* timeout);
  // The transport handle, still owned by this object.
  void* Handle() const { return pc; }

 private:
  int adopt(void* handle);

  bool isServer = false;
  void* pc = nullptr;
  int SecurityLevel = 0;
  char* ServicePrincipal = nullptr;
  int myErrorCode = 0;
};
#endif
