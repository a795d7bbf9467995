"""Which driver serves the cards: FRAMELANE_DRIVER, the run-time loading of
libDeckLinkAPI.so, driver_info() and what the virtual-card controls do under
each choice. Each case runs in a fresh interpreter: the choice is made once per process."""

import pytest

from support.driver_library import build_library, compiler, run_python, driver_library_dir

REPORT = """
    import json, framelane, framelane.virtual as virtual
    info = framelane.driver_info()
    out = framelane.DeckLinkOutput()
    info["cards"] = out.get_device_list()
    info["active"] = virtual.active()
    print(json.dumps(info))
"""

needs_test_driver = pytest.mark.skipif(driver_library_dir() is None, reason="test driver library not built")
needs_compiler = pytest.mark.skipif(compiler() is None, reason="no C++ compiler to build a stand-in library")

# A library that has the vendor's iterator entry point and nothing of ours: to
# the module it is the vendor's own driver (with no cards).
VENDOR_STAND_IN = """
    extern "C" void* CreateDeckLinkIteratorInstance_0004(void) { return nullptr; }
"""
# A library named like the driver that lacks its entry point.
NOT_A_DRIVER = """
    extern "C" int SomethingElse(void) { return 0; }
"""


@pytest.mark.parametrize("driver", [None, "", "auto", "AUTO", " virtual "])
def test_no_vendor_library_gives_the_virtual_cards(tmp_path, driver):
    info, stderr = run_python(REPORT, driver=driver, library_dir=tmp_path)
    assert info["driver"] == "virtual"
    assert info["library"] is None and info["version"] is None
    assert info["cards"] == ["DeckLink Virtual 0", "DeckLink Virtual 1"]
    assert info["active"] is True
    if driver is None or driver.strip().lower() == "auto" or driver == "":
        assert info["reason"] == "libDeckLinkAPI.so not found"
    assert stderr == ""


def test_vendor_without_library_gives_one_line_and_no_cards(tmp_path):
    info, stderr = run_python(REPORT, driver="vendor", library_dir=tmp_path)
    assert info == {
        "driver": "vendor",
        "library": None,
        "version": None,
        "reason": "libDeckLinkAPI.so not found",
        "cards": [],
        "active": False,
    }
    assert stderr.splitlines() == [
        "FRAMELANE_DRIVER=vendor, but the vendor DeckLink driver did not load (libDeckLinkAPI.so not found): no cards"
    ]


@needs_compiler
@pytest.mark.parametrize("driver", ["vendor", "auto"])
def test_library_without_the_entry_point_is_not_used(tmp_path, driver):
    folder = build_library(tmp_path, NOT_A_DRIVER)
    info, stderr = run_python(REPORT, driver=driver, library_dir=folder)
    expected_reason = f"{folder / 'libDeckLinkAPI.so'} has no CreateDeckLinkIteratorInstance_0004"
    assert info["reason"] == expected_reason
    assert info["library"] is None
    if driver == "vendor":
        assert info["driver"] == "vendor" and info["cards"] == [] and not info["active"]
        assert stderr.splitlines() == [
            f"FRAMELANE_DRIVER=vendor, but the vendor DeckLink driver did not load ({expected_reason}): no cards"
        ]
    else:
        assert info["driver"] == "virtual" and len(info["cards"]) == 2 and info["active"]
        assert stderr == ""


@pytest.mark.parametrize("value", ["vendors", "real", "0"])
def test_bad_value_names_the_valid_ones_and_gives_no_cards(tmp_path, value):
    code = REPORT.replace(
        "print(json.dumps(info))",
        """
    try:
        virtual.reset()
    except RuntimeError as e:
        info["refusal"] = str(e)
    print(json.dumps(info))""",
    )
    info, stderr = run_python(code, driver=value, library_dir=tmp_path)
    assert info["driver"] is None and info["cards"] == [] and not info["active"]
    assert "auto, vendor, virtual" in info["reason"]
    assert "no virtual cards are in use" in info["refusal"]
    lines = stderr.splitlines()
    assert lines == [f"FRAMELANE_DRIVER={value} is not a driver choice (valid: auto, vendor, virtual): no cards"]


@needs_test_driver
@pytest.mark.parametrize("driver", ["vendor", "auto", None])
def test_test_driver_loads_through_the_vendor_path(driver):
    folder = driver_library_dir()
    info, stderr = run_python(REPORT, driver=driver, library_dir=folder)
    assert info["driver"] == "vendor"
    assert info["library"] == str((folder / "libDeckLinkAPI.so").resolve())
    assert info["version"] == "14.2.1"
    assert info["reason"] is None
    assert info["cards"] == ["DeckLink Virtual 0", "DeckLink Virtual 1"]
    assert info["active"] is True  # framelane's own test driver is controllable
    assert stderr == ""


@needs_test_driver
def test_virtual_choice_ignores_a_loadable_library():
    info, _ = run_python(REPORT, driver="virtual", library_dir=driver_library_dir())
    assert info["driver"] == "virtual" and info["library"] is None and info["active"]


@needs_test_driver
def test_the_library_cards_are_the_ones_controlled():
    # The module's built-in cards and the library's are separate: a reset to
    # three cards through framelane.virtual must show in the walk the module makes.
    code = """
        import json, framelane, framelane.virtual as virtual
        virtual.reset(3)
        virtual.configure_card(2, name="Third")
        names = framelane.DeckLinkInput().get_device_list()
        print(json.dumps({"names": names, "calls": [c[1] for c in virtual.calls(-1)][:1]}))
    """
    info, _ = run_python(code, driver="vendor", library_dir=driver_library_dir())
    assert info["names"] == ["DeckLink Virtual 0", "DeckLink Virtual 1", "Third"]
    assert info["calls"] == ["CreateDeckLinkIteratorInstance"]


@needs_compiler
def test_vendor_driver_in_use_refuses_virtual_controls(tmp_path):
    folder = build_library(tmp_path, VENDOR_STAND_IN)
    code = """
        import json, framelane, framelane.virtual as virtual
        refusals = []
        for call in (virtual.reset, virtual.module_references, lambda: virtual.displayed_frames(0)):
            try:
                call()
            except RuntimeError as e:
                refusals.append(str(e))
        info = framelane.driver_info()
        info["refusals"] = refusals
        info["cards"] = framelane.DeckLinkOutput().get_device_list()
        print(json.dumps(info))
    """
    info, _ = run_python(code, driver="auto", library_dir=folder)
    library = str(folder / "libDeckLinkAPI.so")
    assert info["driver"] == "vendor" and info["library"] == library and info["cards"] == []
    assert info["version"] is None  # no version entry point
    assert (
        info["refusals"]
        == [
            "framelane.virtual controls only the virtual cards, and the vendor DeckLink driver is in use ("
            + library
            + ")"
        ]
        * 3
    )


def test_choice_is_made_once_per_process(tmp_path):
    code = """
        import json, os, framelane
        first = framelane.driver_info()
        os.environ["FRAMELANE_DRIVER"] = "bogus"
        print(json.dumps([first, framelane.driver_info(), framelane.DeckLinkOutput().get_device_list()]))
    """
    (first, second, cards), stderr = run_python(code, driver="virtual", library_dir=tmp_path)
    assert first == second and first["driver"] == "virtual" and len(cards) == 2
    assert stderr == ""


def test_choice_message_goes_through_sys_stderr(tmp_path):
    code = """
        import contextlib, io, json, framelane
        caught = io.StringIO()
        with contextlib.redirect_stderr(caught):
            framelane.driver_info()
        print(json.dumps(caught.getvalue()))
    """
    caught, stderr = run_python(code, driver="vendor", library_dir=tmp_path)
    assert caught == (
        "FRAMELANE_DRIVER=vendor, but the vendor DeckLink driver did not load (libDeckLinkAPI.so not found): no cards\n"
    )
    assert stderr == ""
