"""What the module registers, in its order: the lists more than one test checks against."""

# The converters, in the order the module registers them.
CONVERTERS = [
    "rgb_to_bgra",
    "rgb_uint16_to_yuv10",
    "rgb_float_to_yuv10",
    "rgb_uint16_to_rgb10",
    "rgb_float_to_rgb10",
    "rgb_uint16_to_rgb12",
    "rgb_float_to_rgb12",
    "yuv10_to_rgb_uint16",
    "yuv10_to_rgb_float",
    "unpack_v210",
    "yuv8_to_rgb_uint16",
    "yuv8_to_rgb_float",
    "rgb_uint8_to_yuv8",
    "rgb_uint16_to_yuv8",
    "rgb_float_to_yuv8",
    "unpack_2vuy",
    "rgb10_to_uint16",
    "rgb10_to_float",
    "unpack_rgb10",
    "rgb12_to_uint16",
    "rgb12_to_float",
    "unpack_rgb12",
]

# The readers of the big-endian R'G'B' capture formats, registered after
# everything else, in this order.
BIG_ENDIAN_READERS = [
    "r210_to_uint16",
    "r210_to_float",
    "unpack_r210",
    "r12b_to_uint16",
    "r12b_to_float",
    "unpack_r12b",
]

# DeckLinkInput's public methods, in the order they are bound.
INPUT_METHODS = [
    "initialize",
    "start_capture",
    "capture_frame",
    "stop_capture",
    "cleanup",
    "get_detected_format",
    "get_detected_pixel_format",
    "get_device_list",
    "get_available_input_connections",
    "get_video_settings",
    "get_supported_display_modes",
    "set_hdmi_input_dynamic_ranges",
    "get_capture_statistics",
    "frames",
]
