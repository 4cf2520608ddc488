// GatewayCode: the message types of the gateway protocol. The header's type
// field carries two ASCII letters, the first in byte 12, so read as a 16-bit
// little-endian number the first letter is the low byte ("Y0" = 0x3059).
#pragma once

#include "ListType.h"

namespace zorvo {

constexpr int gatewayCodeOf(char first, char second) {
    return static_cast<unsigned char>(first) | (static_cast<unsigned char>(second) << 8);
}

enum GatewayCode : int {
    // The first header of a conversation when a passphrase is set (length
    // 0, type 0); later in a conversation it is read and gets no reply.
    PASSPHRASE = 0,
    CONNECT = gatewayCodeOf('Y', '0'),                      // 12377
    DISCONNECT = gatewayCodeOf('Y', '4'),                   // 13401
    SHUTDOWN = gatewayCodeOf('Y', '6'),                     // 13913
    DYNAMIC_EXECUTE_CONSTRUCTOR = gatewayCodeOf('Y', 'A'),  // 16729
    DYNAMIC_EXECUTE_SET = gatewayCodeOf('Y', 'B'),          // 16985
    LOAD_PACKAGES = gatewayCodeOf('Y', 'P'),                // 20569
    PING = gatewayCodeOf('Y', 'Q'),                         // 20825
    DYNAMIC_EXECUTE_METHOD = gatewayCodeOf('Y', 'U'),       // 21849
    DYNAMIC_EXECUTE_GET = gatewayCodeOf('Y', 'V'),          // 22105
    BENCHMARK_ECHO = gatewayCodeOf('Y', 'Y'),               // 22873
};

// The letters of each request type (its reply carries the same letters).
inline constexpr byte GW_MESSAGE_CONNECT[2] = {'Y', '0'};
inline constexpr byte GW_MESSAGE_DISCONNECT[2] = {'Y', '4'};
inline constexpr byte GW_MESSAGE_SHUTDOWN[2] = {'Y', '6'};
inline constexpr byte GW_MESSAGE_LOAD_PACKAGES[2] = {'Y', 'P'};
inline constexpr byte GW_MESSAGE_PING[2] = {'Y', 'Q'};
inline constexpr byte GW_MESSAGE_BENCHMARK_ECHO[2] = {'Y', 'Y'};
inline constexpr byte GW_MESSAGE_DYNAMIC_EXECUTE_CONSTRUCTOR[2] = {'Y', 'A'};
inline constexpr byte GW_MESSAGE_DYNAMIC_EXECUTE_SET[2] = {'Y', 'B'};
inline constexpr byte GW_MESSAGE_DYNAMIC_EXECUTE_METHOD[2] = {'Y', 'U'};
inline constexpr byte GW_MESSAGE_DYNAMIC_EXECUTE_GET[2] = {'Y', 'V'};
// The error reply to any request whose handler failed.
inline constexpr byte GW_MESSAGE_EXCEPTION[2] = {'Y', '5'};
// Sent by a client connection to have the server make an object.
inline constexpr byte GW_MESSAGE_CREATE_OBJECT[2] = {'Y', '9'};
// Requests the gateway itself sends to the server while it stores a whole
// list or stream.
inline constexpr byte GW_MESSAGE_GET_LIST[2] = {'Y', 'G'};
inline constexpr byte GW_MESSAGE_GET_STREAM[2] = {'Y', 'H'};

}  // namespace zorvo
