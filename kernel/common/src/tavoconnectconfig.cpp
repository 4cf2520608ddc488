// Reader of the INI-style configuration files (the TLS configuration file and
// the server definitions file share its line and section rules) and the
// packed per-connection copy of a TLS configuration record.

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <openssl/crypto.h>

#include "tavoconnectgssc.h"

namespace {

// The file keys, in the order the record's fields are named by the file.
struct KeyField {
  // A pointer to member lets one loop fill, wipe or free whichever field a key names, without a
  // branch for each key.
  const char* key;
  char* TAVOconnectSSLconfig::*field;
};
// CApath has no key here, so a zeroed record filled from a file keeps it null.
// freeTAVOconnectSSLconfig walks the same table, so a field added here is also wiped and freed
// there.
const KeyField kKeys[] = {
    {"Protocols", &TAVOconnectSSLconfig::Protocols},
    {"TLSMinVersion", &TAVOconnectSSLconfig::TLSMinVersion},
    {"TLSMaxVersion", &TAVOconnectSSLconfig::TLSMaxVersion},
    {"KeyType", &TAVOconnectSSLconfig::KeyType},
    {"VerifyPeer", &TAVOconnectSSLconfig::VerifyPeer},
    {"VerifyDepth", &TAVOconnectSSLconfig::VerifyDepth},
    {"VerifyHost", &TAVOconnectSSLconfig::VerifyHost},
    {"CipherList", &TAVOconnectSSLconfig::CipherList},
    {"Ciphersuites", &TAVOconnectSSLconfig::Ciphersuites},
    {"Password", &TAVOconnectSSLconfig::Password},
    {"CertFile", &TAVOconnectSSLconfig::CertFile},
    {"KeyFile", &TAVOconnectSSLconfig::KeyFile},
    {"CAfile", &TAVOconnectSSLconfig::CAfile},
    {"Role", &TAVOconnectSSLconfig::Role},
};

// The order of the texts behind a packed record.
char* TAVOconnectSSLconfig::*const kPackedOrder[] = {
    &TAVOconnectSSLconfig::Protocols,     &TAVOconnectSSLconfig::TLSMinVersion,
    &TAVOconnectSSLconfig::TLSMaxVersion, &TAVOconnectSSLconfig::KeyType,
    &TAVOconnectSSLconfig::VerifyPeer,    &TAVOconnectSSLconfig::VerifyDepth,
    &TAVOconnectSSLconfig::VerifyHost,    &TAVOconnectSSLconfig::CipherList,
    &TAVOconnectSSLconfig::Ciphersuites,  &TAVOconnectSSLconfig::Password,
    &TAVOconnectSSLconfig::CertFile,      &TAVOconnectSSLconfig::KeyFile,
    &TAVOconnectSSLconfig::CAfile,        &TAVOconnectSSLconfig::CApath,
    &TAVOconnectSSLconfig::Role,
};

// The caller need not know which field holds the password: each text gets the same wipe before its
// memory goes back to the heap. Null is accepted, as unset fields are null.
void wipeAndFree(char* text) {
  if (!text) return;
  OPENSSL_cleanse(text, strlen(text));
  free(text);
}

}  // namespace

// Reads one line and drops the white space in it, so "Key Type = 2" comes back as "KeyType=2" and
// a carriage return before the newline vanishes. Null means end of file, also when it comes before
// a newline, or a line that does not fit; callers cannot tell these apart. An empty or blank line
// gives an empty string.
extern "C" TAVOCONNECT_API char* GetLine(FILE* fp, char* data, size_t size) {
  if (!fp || !data || size == 0) return nullptr;
  size_t stored = 0;
  for (;;) {
    int c = getc(fp);
    if (c == EOF) return nullptr;
    if (c == '\n') {
      data[stored] = '\0';
      return data;
    }
    if (isspace(c)) continue;
    // One byte stays reserved for the terminator: a buffer of 256 takes 255 kept characters, and
    // blanks do not count towards them.
    if (stored + 1 >= size) return nullptr;
    data[stored++] = (char)c;
  }
}

// Leaves fp just behind the section's head on success, ready for tavoconnect_next_entry. On
// failure it has already closed fp, so a caller that gets 0 must not close or use it again.
extern "C" TAVOCONNECT_API int FindSection(FILE* fp, const char* section) {
  if (!fp) return 0;
  if (!section) section = "";
  size_t nameLength = strlen(section);
  char line[256];
  while (GetLine(fp, line, sizeof line)) {
    size_t n = strlen(line);
    // The length test comes first, so a name that is only a prefix of the head does not match, and
    // an empty line is never indexed at n - 1. GetLine has removed blanks from the head but not
    // from section: "[My Server]" is compared as "MyServer", and a name passed with a blank cannot
    // match it.
    if (n == nameLength + 2 && line[0] == '[' && line[n - 1] == ']' &&
        strncasecmp(line + 1, section, nameLength) == 0)
      return 1;
  }
  fclose(fp);
  return 0;
}

// Splits the line in place: the result is the key and *value points behind the '=' in the same
// buffer, so both last only until the next call. Null ends the section, whether through a new
// head, the end of the file or a line too long for the buffer. A value may be empty, and one that
// contains '=' stays whole because the split is at the first.
char* tavoconnect_next_entry(FILE* fp, char* line, size_t size, char** value) {
  while (GetLine(fp, line, size)) {
    if (line[0] == '\0' || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') return nullptr;  // the next section's head
    char* equals = strchr(line, '=');
    if (!equals) {
      // Blanks are dropped from lines, so "Password secret" would read as one
      // word holding the secret: such a line is skipped and never traced.
      tavoconnect_tracelog(3, "Configuration line without '=' skipped\n");
      continue;
    }
    *equals++ = '\0';
    *value = equals;
    return line;
  }
  return nullptr;
}

// Keeps a key that may itself contain a secret out of the trace. The scan tries each position, so
// "MyPasswordX" is caught as well as "password"; a key equal to known is exempt and returned as it
// is.
const char* tavoconnect_traceable_key(const char* key, const char* known) {
  if (known && strcasecmp(key, known) == 0) return key;
  for (const char* p = key; *p; ++p)
    if (strncasecmp(p, "password", 8) == 0) return "(a key naming a password)";
  return key;
}

// Returns a record that the caller must free with freeTAVOconnectSSLconfig, or null with the error
// recorded. prefix is put in front of the error text only.
PTAVOCONNECTSSLCONFIG tavoconnect_read_ssl_section(const char* name, const char* prefix,
                                                   bool roleFirst) {
  if (!name || !*name) {
    eformat("Server name not specified for SSL configuration.  The\n\"SSL Server Name\" "
            "property may be missing from DSN definition.\n",
            0);
    return nullptr;
  }
  auto record = static_cast<PTAVOCONNECTSSLCONFIG>(calloc(1, sizeof(TAVOconnectSSLconfig)));
  if (!record) {
    dwConnectionError = ENOMEM;
    return nullptr;
  }
  const char* path = tavoconnect_getenv("KVQ_SSLconfigurations");
  // The value -2 is added here for a missing environment variable, beside the 1, 0 and -1 of
  // GetSSLConfig, so that each case gets its own text.
  int got = path ? GetSSLConfig(path, name, record) : -2;
  if (got == 1) {
    tavoconnect_trace_sslconfig(2, "GetSSLConfig returned TAVOconnectSSLconfig Structure", record,
                                roleFirst);
    return record;
  }
  // Saved before the formatting calls, which may change errno.
  int err = errno;
  char text[4400];
  if (got == -2)
    snprintf(text, sizeof text, "%sEnvironment variable 'KVQ_SSLconfigurations' not defined\n.",
             prefix);
  else if (got == -1)
    snprintf(text, sizeof text, "%sCould not open SSL configuration file '%s'\n.", prefix, path);
  else
    snprintf(text, sizeof text, "%sCould not read SSL configuration \"%s\" from File %s\n.", prefix,
             name, path);
  tavoconnect_record_config_error(text, err);
  freeTAVOconnectSSLconfig(record);
  return nullptr;
}

// Returns 1 when the section was read, 0 when it was not found and -1 when the file could not be
// opened or an argument is null. Fields without a line in the section keep what out held, so out
// must start zeroed or hold heap texts.
extern "C" TAVOCONNECT_API int GetSSLConfig(const char* FileName, const char* ConfigName,
                                            PTAVOCONNECTSSLCONFIG out) {
  errno = 0;
  if (!FileName || !out) {
    errno = EINVAL;
    return -1;
  }
  FILE* fp = fopen(FileName, "r");
  if (!fp) return -1;
  // FindSection has closed the file when it returns 0.
  if (!FindSection(fp, ConfigName)) return 0;
  char line[256];
  char* value;
  while (tavoconnect_next_entry(fp, line, sizeof line, &value)) {
    const KeyField* match = nullptr;
    for (const KeyField& k : kKeys)
      if (strcasecmp(line, k.key) == 0) match = &k;
    if (!match) {
      // A misspelt key must not end the section: the keys after it still count.
      tavoconnect_tracelog(3, "TAVOconnectSSLconfig %s skipped (unknown key)",
                           tavoconnect_traceable_key(line, nullptr));
      continue;
    }
    tavoconnect_tracelog(3, "TAVOconnectSSLconfig %s", line);
    char*& field = out->*(match->field);
    // A repeated key replaces the earlier value, so the last one in the section counts and the
    // earlier text is wiped.
    wipeAndFree(field);
    field = strdup(value);
  }
  // The buffer may still hold the password from the last lines read.
  OPENSSL_cleanse(line, sizeof line);
  fclose(fp);
  return 1;
}

// For records whose texts are separate heap blocks. A packed record is one block and goes to
// tavoconnect_free_packed instead.
extern "C" TAVOCONNECT_API void freeTAVOconnectSSLconfig(PTAVOCONNECTSSLCONFIG config) {
  if (!config) return;
  for (const KeyField& k : kKeys) wipeAndFree(config->*(k.field));
  free(config);
}

// Copies the record and its texts into one zeroed block. No field of the copy is null: an unset
// one points to an empty string, which lets users of the copy test the first character directly.
PTAVOCONNECTSSLCONFIG tavoconnect_pack_sslconfig(const TAVOconnectSSLconfig* src) {
  if (!src) return nullptr;
  size_t total = sizeof(TAVOconnectSSLconfig);
  // The extra byte is each text's terminator. With only CertFile set to "a.pem", the 15 fields
  // need 15 + 5 = 20 bytes behind the record.
  for (auto field : kPackedOrder) total += (src->*field ? strlen(src->*field) : 0) + 1;
  char* block = static_cast<char*>(calloc(1, total));
  if (!block) return nullptr;
  auto packed = reinterpret_cast<PTAVOCONNECTSSLCONFIG>(block);
  char* text = block + sizeof(TAVOconnectSSLconfig);
  for (auto field : kPackedOrder) {
    const char* value = src->*field ? src->*field : "";
    size_t n = strlen(value) + 1;
    memcpy(text, value, n);
    packed->*field = text;
    text += n;
  }
  return packed;
}

// The texts lie inside the block, so one free releases them all and no field may be freed alone.
void tavoconnect_free_packed(PTAVOCONNECTSSLCONFIG packed) {
  if (!packed) return;
  if (packed->Password) OPENSSL_cleanse(packed->Password, strlen(packed->Password));
  free(packed);
}

// Accepts a level name in either case or a number from 0 to 11, and leaves *level untouched when
// it returns false. "007" gives 7, "0" stays "0" because the zero skip needs a following
// character, "12" fails the range test and "100" fails at its third digit.
bool tavoconnect_parse_level(const char* text, int* level) {
  static const struct {
    const char* name;
    int level;
  } kNames[] = {{"none", TAVOCONNECT_LEVEL_NONE},
                {"auth", TAVOCONNECT_LEVEL_AUTH},
                {"auth_encap", TAVOCONNECT_LEVEL_AUTH_ENCAP},
                {"auth_encrypt", TAVOCONNECT_LEVEL_AUTH_ENCRYPT},
                {"ssl", TAVOCONNECT_LEVEL_SSL},
                {"ssl_immediate", TAVOCONNECT_LEVEL_SSL_IMMEDIATE}};
  if (!text || !*text) return false;
  for (const auto& n : kNames)
    if (strcasecmp(text, n.name) == 0) {
      *level = n.level;
      return true;
    }
  // Digits only, and at most two of them after leading zeros, so that no
  // overflow or wrap-around can turn a long number into a valid level.
  const char* p = text;
  while (*p == '0' && p[1]) ++p;
  int value = 0;
  for (const char* d = p; *d; ++d) {
    if (*d < '0' || *d > '9' || d - p >= 2) return false;
    value = value * 10 + (*d - '0');
  }
  if (value > TAVOCONNECT_LEVEL_SSL_IMMEDIATE) return false;
  *level = value;
  return true;
}

// Only null or empty text gives dflt; text that does not start with a number gives 0.
int tavoconnect_config_int(const char* text, int dflt) {
  if (!text || !*text) return dflt;
  return (int)strtol(text, nullptr, 10);
}

// Only reports: a file that cannot be opened leaves an error text and code, but the caller goes
// on. When several fail, the code is that of the last.
void tavoconnect_check_files(const TAVOconnectSSLconfig* packed) {
  struct {
    const char* path;
    const char* name;
  } files[] = {{packed->CertFile, "CertFile"},
               {packed->KeyFile, "KeyFile"},
               {packed->CAfile, "CAfile"},
               {packed->CApath, "CApath"}};
  for (auto& f : files) {
    if (!f.path || !*f.path) continue;
    // "%OSCertificateStore" names the system's default locations, not a file.
    if (strncmp(f.path, "%OSCertificateStore", 19) == 0) continue;
    FILE* fp = fopen(f.path, "r");
    if (fp) {
      fclose(fp);
      continue;
    }
    int err = errno;
    char text[4100];
    // A path too long for the buffer is left out, so the message names the field instead of
    // showing a cut path.
    if (strlen(f.path) > 3999) snprintf(text, sizeof text, "Cannot access %s.", f.name);
    else snprintf(text, sizeof text, "Cannot access %s:  %s.", f.name, f.path);
    eformat(text, err);
    dwConnectionError = err;
    tavoconnect_tracelog(5, "%s\n", TAVOconnectErrorArray);
  }
}
