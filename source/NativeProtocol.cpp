// NativeProtocol: "Y9" and the release request, their replies, and object
// reference digits.

#include "NativeProtocol.h"

#include "BufferWriter.h"
#include "CoreException.h"
#include "ListReader.h"
#include "zorvocore/NativeCode.h"

namespace zorvo {

NativeProtocol::IOREF NativeProtocol::parseOref(const std::wstring& text) {
    constexpr size_t kMaxDigits = 20;  // 18446744073709551615
    // Leading zeros pass within the 20 digits, so "007" gives 7.
    bool valid = !text.empty() && text.size() <= kMaxDigits;
    IOREF value = 0;
    for (size_t i = 0; valid && i < text.size(); ++i) {
        const wchar_t c = text[i];
        const IOREF digit = static_cast<IOREF>(c - L'0');
        // Tests for overflow before multiplying. With 1844674407370955161 read so far, a last
        // digit 5 gives exactly the maximum and passes, while 6 lowers the bound to
        // 1844674407370955160 and fails.
        valid = c >= L'0' && c <= L'9' && value <= (UINT64_MAX - digit) / 10;
        // Also runs for a rejected character, where digit may have wrapped; the loop then stops
        // and the throw below discards value.
        value = value * 10 + digit;
    }
    if (!valid) {
        constexpr size_t kShown = 40;
        const std::wstring shown = text.size() > kShown ? text.substr(0, kShown) + L"..." : text;
        throw CoreException(ERROR_MESSAGE_INVALID, L"invalid object reference \"" + shown + L"\"");
    }
    return value;
}

void NativeProtocol::writeNewObjectRequest(BufferWriter& wire) {
    wire.writeMessageType(MESSAGE_NEW_OBJECT);
    wire.set(1);
    wire.set("%Net.Remote.Object");
}

NativeProtocol::IOREF NativeProtocol::readNewObjectReply(ListReader& reply) {
    const std::wstring text = reply.getWideString();
    // The word "error" takes the place of the digits, with the message as an optional next item;
    // without one, the word itself becomes the exception's text.
    if (text == L"error") throw CoreException(reply.isEnd() ? text : reply.getWideString());
    return parseOref(text);
}

void NativeProtocol::writeReleaseRequest(BufferWriter& wire, const std::vector<IOREF>& orefs) {
    std::wstring list;
    list.reserve(orefs.size() * 8);
    for (IOREF oref : orefs) {
        // The comma goes before each reference, the first included: 12 and 7 become ",12,7".
        list += L',';
        list += std::to_wstring(oref);
    }
    wire.writeHeaderSysio(VALUE_CLASSMETHOD);
    wire.set("%Net.Remote.Gateway");
    wire.set("%ReleaseObjects");
    wire.set(1);
    wire.set(list);
}

std::vector<NativeProtocol::IOREF> NativeProtocol::readReleaseReply(ListReader& reply) {
    std::vector<IOREF> closed;
    if (reply.isEnd()) return closed;
    const std::wstring text = reply.getWideString();
    // Unlike the request's list, this one has no leading comma: "12,7" gives 12 and 7, but ",12"
    // or "12," yields an empty piece, which parseOref rejects with an exception. An empty text
    // gives an empty result.
    for (size_t start = 0; !text.empty() && start <= text.size();) {
        size_t end = text.find(L',', start);
        if (end == std::wstring::npos) end = text.size();
        closed.push_back(parseOref(text.substr(start, end - start)));
        start = end + 1;
    }
    return closed;
}

}  // namespace zorvo
