// HDR static metadata (SMPTE ST 2086 mastering display + CEA-861.3 content
// light levels) as the output stores it and hands it to each frame. The
// fields and their defaults are those of FRAMELANE_HDR_STATIC_FIELDS.
#pragma once

#include "vocabulary/hdr_static_fields.h"

namespace DeckLink {

struct HdrStaticMetadata {
#define FRAMELANE_HDR_FIELD_MEMBER(field, id, output_default, group, last) double field = output_default;
    FRAMELANE_HDR_STATIC_FIELDS(FRAMELANE_HDR_FIELD_MEMBER)
#undef FRAMELANE_HDR_FIELD_MEMBER

    // All twelve values 0.0: what SDR, HLG and cleared frames carry.
    static HdrStaticMetadata zeros() {
        HdrStaticMetadata m;
#define FRAMELANE_HDR_FIELD_ZERO(field, id, output_default, group, last) m.field = 0.0;
        FRAMELANE_HDR_STATIC_FIELDS(FRAMELANE_HDR_FIELD_ZERO)
#undef FRAMELANE_HDR_FIELD_ZERO
        return m;
    }
};

}  // namespace DeckLink
