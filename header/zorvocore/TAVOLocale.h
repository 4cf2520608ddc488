// TAVOLocale: the character set a server reported at login, carried by every
// list reader and writer. 0 is a Unicode server.
#pragma once

#include <cstdint>

namespace zorvo {

enum TAVOLocale : int32_t {
    Unicode = 0,
    ASCII = 1,
    UTF_8 = 2,
    iso8859_1 = 3, iso8859_2, iso8859_3, iso8859_4, iso8859_5, iso8859_6, iso8859_7, iso8859_8,
    iso8859_9, iso8859_10, iso8859_11, iso8859_12, iso8859_13, iso8859_14, iso8859_15, iso8859_16,
    LatinA = 19, LatinC, LatinG, LatinH, LatinT,
    Latin1 = 24, Latin2, Latin3, Latin4, Latin5, Latin6, Latin7, Latin8, Latin9, Latin10,
    CP866 = 34, CP874 = 35,
    CP1250 = 36, CP1251, CP1252, CP1253, CP1254, CP1255, CP1256, CP1257, CP1258,
};

}  // namespace zorvo
