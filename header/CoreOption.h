// CoreOption: the two process-wide switches that shape decoded values.
// Both are false at load; only the exported option functions set them.
#pragma once

namespace zorvo {

class CoreOption {
public:
    CoreOption() = delete;

    // Decoded Unicode text becomes UCHARS (UTF-16) instead of WCHARS.
    static void set_CHAR16_OUT(bool new_value) { bool_CHAR16_OUT = new_value; }
    static bool get_CHAR16_OUT() { return bool_CHAR16_OUT; }

    // Decoded text and bytes borrow the reader's buffer instead of copying.
    static void set_BORROW_BUFFER_ELEMENTS(bool new_value) { bool_BORROW_BUFFER_ELEMENTS = new_value; }
    static bool get_BORROW_BUFFER_ELEMENTS() { return bool_BORROW_BUFFER_ELEMENTS; }

private:
    static inline bool bool_CHAR16_OUT = false;
    static inline bool bool_BORROW_BUFFER_ELEMENTS = false;
};

}  // namespace zorvo
