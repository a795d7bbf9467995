// HDR static metadata (SMPTE ST 2086 mastering display + CEA-861.3 content
// light levels) as the output stores it and hands it to each frame. The
// defaults are Rec. 709 primaries, D65, a 1000 / 0.0001 cd/m2 mastering
// display, MaxCLL 1000 and MaxFALL 50.
#pragma once

namespace DeckLink {

struct HdrStaticMetadata {
    double display_primaries_red_x = 0.64;
    double display_primaries_red_y = 0.33;
    double display_primaries_green_x = 0.3;
    double display_primaries_green_y = 0.6;
    double display_primaries_blue_x = 0.15;
    double display_primaries_blue_y = 0.06;
    double white_point_x = 0.3127;
    double white_point_y = 0.329;
    double max_display_mastering_luminance = 1000.0;
    double min_display_mastering_luminance = 0.0001;
    double max_content_light_level = 1000.0;
    double max_frame_average_light_level = 50.0;

    // All twelve values 0.0: what SDR, HLG and cleared frames carry.
    static HdrStaticMetadata zeros() {
        HdrStaticMetadata m;
        m.display_primaries_red_x = m.display_primaries_red_y = 0.0;
        m.display_primaries_green_x = m.display_primaries_green_y = 0.0;
        m.display_primaries_blue_x = m.display_primaries_blue_y = 0.0;
        m.white_point_x = m.white_point_y = 0.0;
        m.max_display_mastering_luminance = m.min_display_mastering_luminance = 0.0;
        m.max_content_light_level = m.max_frame_average_light_level = 0.0;
        return m;
    }
};

}  // namespace DeckLink
