// Symbol visibility for the core library. Everything is hidden by default;
// ZORVO_EXPORT marks what the host binding may call.
#pragma once

#define ZORVO_EXPORT __attribute__((visibility("default")))
