// Fuzz entry point of the configuration-file readers (the TLS configuration
// file and the server definitions file share the line and section rules).
// The input's first line names the section to read; the rest is the file,
// read from memory. Every input must end with a defined result and a record
// that frees cleanly.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tavoconnectgssc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const char* newline = size ? static_cast<const char*>(memchr(bytes, '\n', size)) : nullptr;
  size_t nameLength = newline ? (size_t)(newline - bytes) : 0;
  std::string section(bytes, nameLength > 300 ? 300 : nameLength);
  std::string file(newline ? newline + 1 : bytes, newline ? size - nameLength - 1 : size);

  // fmemopen needs a non-empty buffer; an empty file reads as no section.
  std::string buffer = file.empty() ? std::string(1, '\0') : file;
  if (FILE* fp = fmemopen(buffer.data(), file.empty() ? 0 : buffer.size(), "r")) {
    auto record = static_cast<PTAVOCONNECTSSLCONFIG>(calloc(1, sizeof(TAVOconnectSSLconfig)));
    int got = tavoconnect_read_ssl_stream(fp, section.c_str(), record);
    if (got != 0 && got != 1) __builtin_trap();
    freeTAVOconnectSSLconfig(record);
  }
  if (FILE* fp = fmemopen(buffer.data(), file.empty() ? 0 : buffer.size(), "r")) {
    TAVOconnectServerDefinition def;
    if (tavoconnect_read_server_definition(fp, section.c_str(), &def)) {
      if (strlen(def.address) >= sizeof def.address || strlen(def.port) >= sizeof def.port ||
          strlen(def.principal) >= sizeof def.principal || def.level < 0 || def.level > 10)
        __builtin_trap();
    }
  }
  tavoconnect_clear_error();
  return 0;
}
