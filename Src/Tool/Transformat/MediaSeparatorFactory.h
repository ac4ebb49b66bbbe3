#pragma once

#include "Corsa/IStreamSeparator.h"
#include "Flumen/Export.h"
#include "Flumen/MediaRelay.h"

namespace Ostrel::Flumen {

// The cutter of a relay link's input stream, by its stream format; the
// caller owns it. Null for a format without one.
class FLUMEN_INTERNAL CMediaSeparatorFactory {
public:
    static Corsa::IStreamSeparator* createSeparator(int srcType);
};

// The stream check of a relay link by its stream format (JT/T 1078 only);
// ended with destroy(). Null for other formats.
class FLUMEN_INTERNAL CMediaCheckFactory {
public:
    static IMediaCheck* createMediaCheck(int srcType);
};

} // namespace Ostrel::Flumen
