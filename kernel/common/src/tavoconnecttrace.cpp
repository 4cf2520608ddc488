// Process-wide error reporting and the trace file of the transport library:
// the error texts every call leaves behind, the levelled trace lines and the
// hex dumps of message bytes.

#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "tavoconnectgssc.h"

namespace {

const char kVersion[] = "TAVOconnect 2.3";  // exactly 15 characters
static_assert(sizeof(kVersion) == 16, "the version copy is 16 bytes");

char* TAVOconnectTraceFile = nullptr;
int KVQTracefileLogLevel = 2;
FILE* ApplicationTraceFp = nullptr;
int ApplicationTraceLevel = 99;
std::once_flag traceEnvironmentRead;

void readTraceEnvironment() {
  if (const char* path = tavoconnect_getenv("KVQ_tavoconnect_tracefile")) {
    if (char* copy = strdup(path)) {
      free(TAVOconnectTraceFile);
      TAVOconnectTraceFile = copy;
    }
  }
  if (const char* level = tavoconnect_getenv("KVQ_tavoconnect_tracelevel"))
    KVQTracefileLogLevel = atoi(level);
  if (TAVOconnectTraceFile) {
    FILE* fp = nullptr;
    int fd = open(TAVOconnectTraceFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && (fp = fdopen(fd, "a")) == nullptr) close(fd);
    if (fp) {
      fprintf(fp, "Version: %s %s\nKVQ Trace log level = %d\n", "Tindrel TAVO", kVersion,
              KVQTracefileLogLevel);
      fclose(fp);
    }
  }
}

// Trace files hold connection details, so they are private to the user.
FILE* openTraceFile() {
  if (!TAVOconnectTraceFile) return nullptr;
  int fd = open(TAVOconnectTraceFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* fp = fdopen(fd, "a");
  if (!fp) close(fd);
  return fp;
}

void writeLineHead(FILE* fp, bool newlineAfter) {
  time_t now = time(nullptr);
  struct tm local;
  char stamp[64] = "";
  if (localtime_r(&now, &local) && asctime_r(&local, stamp)) {
    size_t n = strlen(stamp);
    if (n && stamp[n - 1] == '\n') stamp[n - 1] = '\0';
  }
  fprintf(fp, newlineAfter ? "\npid = %d, %s:  \n" : "\npid = %d, %s:  ", (int)getpid(), stamp);
}

// Writes one formatted line to the file and/or the application stream.
void emit(bool toFile, bool toApp, const char* format, va_list args) {
  char text[2048];
  vsnprintf(text, sizeof text, format, args);
  if (toFile) {
    if (FILE* fp = openTraceFile()) {
      writeLineHead(fp, false);
      fputs(text, fp);
      fclose(fp);
    }
  }
  if (toApp && ApplicationTraceFp) {
    writeLineHead(ApplicationTraceFp, false);
    fputs(text, ApplicationTraceFp);
    fflush(ApplicationTraceFp);
  }
}

void dumpTo(FILE* fp, int length, const unsigned char* bytes) {
  writeLineHead(fp, true);
  for (int offset = 0; offset < length; offset += 16) {
    int n = length - offset < 16 ? length - offset : 16;
    hexout(offset, bytes + offset, n, fp);
  }
}

}  // namespace

thread_local char TAVOconnectErrorArray[2048];
thread_local int dwConnectionError = 0;

const char* tavoconnect_getenv(const char* name) { return secure_getenv(name); }

namespace {

// text, followed by "\nReason: (err) <system text>" when err is not 0 (then
// cut to 511 characters), into out.
void formatError(char* out, size_t size, const char* text, int err) {
  if (!text) text = "";
  if (err == 0) {
    if (text != out) snprintf(out, size, "%s", text);
    return;
  }
  char reason[256];
  const char* sys = strerror_r(err, reason, sizeof reason);
  char composed[512];
  snprintf(composed, sizeof composed, "%s\nReason: (%d) %s", text, err,
           sys && *sys ? sys : "unknown error");
  snprintf(out, size, "%s", composed);
}

}  // namespace

void eformat(const char* text, int err) {
  formatError(TAVOconnectErrorArray, sizeof TAVOconnectErrorArray, text, err);
}

void tavoconnect_clear_error() {
  TAVOconnectErrorArray[0] = '\0';
  dwConnectionError = 0;
}

int AppendError(const char* text, int ec, _connection* pc) {
  // Composed in this call's own storage: a connection's text never passes
  // through the thread's process-wide buffer, which only lends what this
  // thread recorded just before (a GSS-API status, say).
  char added[sizeof TAVOconnectErrorArray];
  formatError(added, sizeof added, text ? text : "TAVOconnect library error", ec);
  if (ec != 0) dwConnectionError = ec;
  char joined[sizeof TAVOconnectErrorArray];
  size_t k = strlen(TAVOconnectErrorArray);
  memcpy(joined, TAVOconnectErrorArray, k);
  if (k) joined[k++] = '\n';
  size_t f = strlen(added);
  if (f > sizeof joined - 1 - k) f = sizeof joined - 1 - k;
  memcpy(joined + k, added, f);
  joined[k + f] = '\0';
  if (!pc) {
    memcpy(TAVOconnectErrorArray, joined, k + f + 1);
    return 0;
  }
  TAVOconnectErrorArray[0] = '\0';
  free(pc->ErrorString);
  pc->ErrorString = k + f ? strdup(joined) : nullptr;
  return pc->ErrorString ? (int)(k + f) : 0;
}

int s_AppendError(const char* format, ...) {
  // Only %d and %s are understood; any other conversion is skipped together
  // with its argument (taken as a pointer-sized value).
  char text[sizeof TAVOconnectErrorArray];
  size_t used = 0;
  va_list args;
  va_start(args, format);
  for (const char* p = format; p && *p && used + 1 < sizeof text; ++p) {
    if (*p != '%') {
      text[used++] = *p;
      continue;
    }
    ++p;
    if (*p == '\0') break;
    if (*p == '%') {
      text[used++] = '%';
    } else if (*p == 'd') {
      used += snprintf(text + used, sizeof text - used, "%d", va_arg(args, int));
    } else if (*p == 's') {
      const char* s = va_arg(args, const char*);
      used += snprintf(text + used, sizeof text - used, "%s", s ? s : "");
    } else {
      (void)va_arg(args, void*);
    }
    if (used >= sizeof text) used = sizeof text - 1;
  }
  va_end(args);
  text[used] = '\0';
  return AppendError(text, 0, nullptr);
}

extern "C" TAVOCONNECT_API int TAVOconnectGetErrorCode(void* handle) {
  if (handle) return static_cast<_connection*>(handle)->error;
  return dwConnectionError ? dwConnectionError : -1;
}

extern "C" TAVOCONNECT_API char* TAVOconnectGetErrorString(void* handle) {
  if (handle && static_cast<_connection*>(handle)->ErrorString)
    return static_cast<_connection*>(handle)->ErrorString;
  return TAVOconnectErrorArray;
}

extern "C" TAVOCONNECT_API size_t TAVOconnectGetVersion(char* VersionOut) {
  if (VersionOut) memcpy(VersionOut, kVersion, sizeof kVersion);
  return sizeof kVersion;
}

void tavoconnect_trace_init() { std::call_once(traceEnvironmentRead, readTraceEnvironment); }

bool tavoconnect_trace_wanted(int level) {
  tavoconnect_trace_init();
  return (TAVOconnectTraceFile && level >= KVQTracefileLogLevel) ||
         (ApplicationTraceFp && level >= ApplicationTraceLevel);
}

void tavoconnect_tracelog(int level, const char* format, ...) {
  tavoconnect_trace_init();
  bool toFile = TAVOconnectTraceFile && level >= KVQTracefileLogLevel;
  bool toApp = ApplicationTraceFp && level >= ApplicationTraceLevel;
  if (!toFile && !toApp) return;
  va_list args;
  va_start(args, format);
  emit(toFile, toApp, format, args);
  va_end(args);
}

void tavoconnect_tracelog2(const char* format, ...) {
  bool toFile = TAVOconnectTraceFile != nullptr;
  bool toApp = ApplicationTraceFp && ApplicationTraceLevel <= 1;
  if (!toFile && !toApp) return;
  va_list args;
  va_start(args, format);
  emit(toFile, toApp, format, args);
  va_end(args);
}

int hexout_line(unsigned offset, const unsigned char* data, int len, char* out) {
  int n = sprintf(out, "%4x: ", offset);
  for (int i = 0; i < 16; ++i)
    n += i < len ? sprintf(out + n, "%2x ", data[i]) : sprintf(out + n, "   ");
  out[n++] = ' ';
  out[n++] = ' ';
  for (int i = 0; i < 16; ++i) {
    unsigned char c = i < len ? data[i] : ' ';
    out[n++] = (i < len && (c < 0x20 || c > 0x7e)) ? '.' : (char)c;
  }
  out[n++] = '\n';
  out[n] = '\0';
  return n;
}

void hexout(unsigned offset, const unsigned char* data, int len, FILE* fp) {
  char line[96];
  hexout_line(offset, data, len, line);
  fputs(line, fp);
}

// Message bytes may carry credentials, so they are dumped only when the
// finest level (1) is asked for.
void tavoconnect_trace_data(int length, const void* data) {
  if (length <= 0 || !data) return;
  tavoconnect_trace_init();
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (TAVOconnectTraceFile && KVQTracefileLogLevel <= 1) {
    if (FILE* fp = openTraceFile()) {
      dumpTo(fp, length, bytes);
      fclose(fp);
    }
  }
  if (ApplicationTraceFp && ApplicationTraceLevel <= 1) {
    dumpTo(ApplicationTraceFp, length, bytes);
    fflush(ApplicationTraceFp);
  }
}

void LOG_opcom(const char*, const char* text, int severity, int) { opcom(text, severity); }

void opcom(const char* text, int severity) { tavoconnect_tracelog(severity, "%s", text ? text : ""); }

extern "C" TAVOCONNECT_API void TAVOconnectSetTraceFile(const char* filepath, int level) {
  if (!filepath || !*filepath) return;
  char* copy = strdup(filepath);
  if (!copy) return;
  free(TAVOconnectTraceFile);
  TAVOconnectTraceFile = copy;
  KVQTracefileLogLevel = level;
  tavoconnect_tracelog(3, "TAVOconnectSetTraceFile(%s,%d)\n", filepath, level);
  tavoconnect_trace_init();
}

extern "C" TAVOCONNECT_API void TAVOconnectSetTraceFilePtr(FILE* fp, int level) {
  ApplicationTraceFp = fp;
  ApplicationTraceLevel = level;
}

extern "C" TAVOCONNECT_API void TAVOconnectSetKVQTracefileLogLevel(int level) {
  KVQTracefileLogLevel = level;
}

extern "C" TAVOCONNECT_API void TAVOconnectTraceText(int level, const char* text) {
  if (text) tavoconnect_tracelog(level, "%s\n", text);
}

extern "C" TAVOCONNECT_API int TAVOconnectSkipNextTraceDump(void* handle) {
  if (!handle) return 0;
  static_cast<_connection*>(handle)->skipDump = 1;
  return 1;
}

static const char* traceField(const char* value) { return value ? value : "\"(NULL)\""; }

void tavoconnect_trace_sslconfig(int level, const char* head, const TAVOconnectSSLconfig* c,
                                 bool roleFirst) {
  if (!c || !tavoconnect_trace_wanted(level)) return;
  const char* password = c->Password && *c->Password ? "present" : "\"(NULL)\"";
  char role[300] = "";
  if (roleFirst) snprintf(role, sizeof role, "Role=%s, ", traceField(c->Role));
  tavoconnect_tracelog(
      level,
      "%s = {%sProtocols=%s, TLSMinVersion=%s, TLSMaxVersion=%s, KeyType=%s, VerifyPeer=%s, "
      "VerifyDepth=%s, VerifyHost=%s, CipherList=%s, Ciphersuites=%s, Password=%s, CertFile=%s, "
      "KeyFile=%s, CAfile=%s, CApath=%s%s%s}\n",
      head, role, traceField(c->Protocols), traceField(c->TLSMinVersion),
      traceField(c->TLSMaxVersion), traceField(c->KeyType), traceField(c->VerifyPeer),
      traceField(c->VerifyDepth), traceField(c->VerifyHost), traceField(c->CipherList),
      traceField(c->Ciphersuites), password, traceField(c->CertFile), traceField(c->KeyFile),
      traceField(c->CAfile), traceField(c->CApath), roleFirst ? "" : ", Role=",
      roleFirst ? "" : traceField(c->Role));
}
