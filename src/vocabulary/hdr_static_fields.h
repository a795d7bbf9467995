// The twelve HDR static metadata values (SMPTE ST 2086 mastering display and
// CEA-861.3 content light levels), in the order the records list them.
// Every value is a double, read and written with the metadata extensions'
// GetFloat under its metadata ID.
//
// X-macro: X(field, metadata_id, output_default, group, last_in_group)
//   field           the member name, in HdrStaticMetadata, CapturedFrame and Python
//   metadata_id     the SDK's BMDDeckLinkFrameMetadataID (needs sdk/DeckLinkAPI.h where expanded)
//   output_default  the value HdrStaticMetadata starts with: Rec. 709 primaries, D65,
//                   a 1000 / 0.0001 cd/m2 mastering display, MaxCLL 1000, MaxFALL 50
//   group           CapturedFrame's flag for the values that come together: a
//                   captured group counts only when every value in it was read
//   last_in_group   1 on the group's last value (its flag follows it in CapturedFrame)
#pragma once

#define FRAMELANE_HDR_STATIC_FIELDS(X)                                                                             \
    X(display_primaries_red_x, bmdDeckLinkFrameMetadataHDRDisplayPrimariesRedX, 0.64, has_display_primaries, 0)    \
    X(display_primaries_red_y, bmdDeckLinkFrameMetadataHDRDisplayPrimariesRedY, 0.33, has_display_primaries, 0)    \
    X(display_primaries_green_x, bmdDeckLinkFrameMetadataHDRDisplayPrimariesGreenX, 0.3, has_display_primaries, 0) \
    X(display_primaries_green_y, bmdDeckLinkFrameMetadataHDRDisplayPrimariesGreenY, 0.6, has_display_primaries, 0) \
    X(display_primaries_blue_x, bmdDeckLinkFrameMetadataHDRDisplayPrimariesBlueX, 0.15, has_display_primaries, 0)  \
    X(display_primaries_blue_y, bmdDeckLinkFrameMetadataHDRDisplayPrimariesBlueY, 0.06, has_display_primaries, 1)  \
    X(white_point_x, bmdDeckLinkFrameMetadataHDRWhitePointX, 0.3127, has_white_point, 0)                           \
    X(white_point_y, bmdDeckLinkFrameMetadataHDRWhitePointY, 0.329, has_white_point, 1)                            \
    X(max_display_mastering_luminance, bmdDeckLinkFrameMetadataHDRMaxDisplayMasteringLuminance, 1000.0,            \
      has_mastering_luminance, 0)                                                                                  \
    X(min_display_mastering_luminance, bmdDeckLinkFrameMetadataHDRMinDisplayMasteringLuminance, 0.0001,            \
      has_mastering_luminance, 1)                                                                                  \
    X(max_content_light_level, bmdDeckLinkFrameMetadataHDRMaximumContentLightLevel, 1000.0, has_max_cll, 1)        \
    X(max_frame_average_light_level, bmdDeckLinkFrameMetadataHDRMaximumFrameAverageLightLevel, 50.0, has_max_fall, 1)
