"""Which driver serves the cards: FRAMELANE_DRIVER, the run-time loading of
libDeckLinkAPI.so, driver_info() and what the virtual-card controls do under
each choice. Each case runs in a fresh interpreter: the choice is made once per process."""

import json
import shutil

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
    expected_reason = (
        f"{folder / 'libDeckLinkAPI.so'} has no CreateDeckLinkIteratorInstance_0004: "
        "Desktop Video 12.0 or newer is needed"
    )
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


# --- where the library is found --------------------------------------------------------------

# The interfaces' names, as the driver's own objects have them (a sanitizer
# checks that an object called through an interface is one).
STAND_IN_INTERFACES = """
    #include <cstdint>
    #include <cstring>
    struct REFIID { unsigned char bytes[16]; };
    class IUnknown {
    public:
        virtual int QueryInterface(REFIID, void** out) { *out = nullptr; return (int)0x80000004; }
        virtual unsigned long AddRef() = 0;
        virtual unsigned long Release() = 0;
    };
"""

# An older driver: it tells its version, but has no 12.0 iterator entry point.
OLD_DRIVER = (
    STAND_IN_INTERFACES
    + """
    class IDeckLinkAPIInformation : public IUnknown {
    public:
        unsigned long AddRef() override { return 1; }
        unsigned long Release() override { return 0; }
        virtual int GetFlag(uint32_t, bool*) { return (int)0x80000003; }
        virtual int GetInt(uint32_t, int64_t* v) { *v = 0x0B050000; return 0; }
        virtual int GetFloat(uint32_t, double*) { return (int)0x80000003; }
        virtual int GetString(uint32_t, const char** v) { *v = strdup("11.5"); return 0; }
    };
    static IDeckLinkAPIInformation information;
    extern "C" void* CreateDeckLinkIteratorInstance_0003(void) { return nullptr; }
    extern "C" IDeckLinkAPIInformation* CreateDeckLinkAPIInformationInstance_0001(void) { return &information; }
"""
)

# A driver whose iterator lists no card (no card installed, or its kernel driver not loaded).
EMPTY_ITERATOR = (
    STAND_IN_INTERFACES
    + """
    class IDeckLinkIterator : public IUnknown {
    public:
        unsigned long count = 1;
        unsigned long AddRef() override { return ++count; }
        unsigned long Release() override { unsigned long left = --count; if (!left) delete this; return left; }
        virtual int Next(void** card) { *card = nullptr; return 1; }  // S_FALSE: no more cards
    };
    extern "C" IDeckLinkIterator* CreateDeckLinkIteratorInstance_0004(void) { return new IDeckLinkIterator; }
"""
)


@needs_compiler
@pytest.mark.parametrize("driver", ["vendor", "auto"])
def test_an_older_driver_is_named_with_its_version(tmp_path, driver):
    folder = build_library(tmp_path, OLD_DRIVER)
    info, _ = run_python(REPORT, driver=driver, library_dir=folder)
    assert info["reason"] == (
        f"{folder / 'libDeckLinkAPI.so'} has no CreateDeckLinkIteratorInstance_0004: "
        "Desktop Video 12.0 or newer is needed (this is 11.5)"
    )
    assert info["library"] is None and info["driver"] == driver.replace("auto", "virtual")


@needs_compiler
@pytest.mark.parametrize(
    "source, reason",
    [
        (VENDOR_STAND_IN, "the driver gives no card iterator (is its kernel driver loaded?)"),
        (EMPTY_ITERATOR, "the driver lists no cards (is a card installed, and its kernel driver loaded?)"),
    ],
    ids=["no iterator", "empty iterator"],
)
def test_a_driver_without_cards_says_why(tmp_path, source, reason):
    folder = build_library(tmp_path, source)
    info, stderr = run_python(REPORT, driver="auto", library_dir=folder)
    assert info["driver"] == "vendor" and info["library"] == str(folder / "libDeckLinkAPI.so")
    assert info["cards"] == [] and info["reason"] == reason
    assert stderr == ""


@needs_test_driver
@pytest.mark.parametrize("where", ["absolute", "relative", "bare name"])
def test_the_library_variable_names_the_file_to_load(tmp_path, where):
    # Copied under another name, in a folder no search looks in.
    (tmp_path / "drivers").mkdir()
    copy = tmp_path / "drivers" / "my-decklink.so"
    shutil.copy(driver_library_dir() / "libDeckLinkAPI.so", copy)
    named, cwd = {
        "absolute": (str(copy), None),
        "relative": ("drivers/my-decklink.so", tmp_path),
        "bare name": ("my-decklink.so", tmp_path / "drivers"),
    }[where]
    info, stderr = run_python(
        REPORT, driver="vendor", library_dir=None, env_extra={"FRAMELANE_DRIVER_LIBRARY": named}, cwd=cwd
    )
    assert info["driver"] == "vendor" and info["library"] == str(copy.resolve()) and info["reason"] is None
    assert info["cards"] == ["DeckLink Virtual 0", "DeckLink Virtual 1"]
    assert stderr == ""


@needs_test_driver
def test_the_library_variable_wins_over_the_search(tmp_path):
    # Named, the file is loaded even where the search would find another library.
    folder = build_library(tmp_path, NOT_A_DRIVER)
    named = driver_library_dir() / "libDeckLinkAPI.so"
    info, _ = run_python(REPORT, driver="auto", library_dir=folder, env_extra={"FRAMELANE_DRIVER_LIBRARY": str(named)})
    assert info["driver"] == "vendor" and info["library"] == str(named.resolve())


@pytest.mark.parametrize(
    "make, reason",
    [
        (lambda d: str(d / "missing.so"), "No such file or directory"),
        (lambda d: str(d), "not a file"),
        (lambda d: (d / "text.so").write_text("not a library\n" * 20) and str(d / "text.so"), "invalid ELF header"),
        (lambda d: "$ORIGIN/libDeckLinkAPI.so", "a path with '$' is not loaded (the dynamic loader would expand it)"),
        (lambda d: "~/libDeckLinkAPI.so", "No such file or directory"),
        (lambda d: f"$(touch {d / 'ran'})", "a path with '$' is not loaded (the dynamic loader would expand it)"),
        (lambda d: f"`touch {d / 'ran'}`", "No such file or directory"),
    ],
    ids=["missing", "folder", "not a library", "loader variable", "tilde", "command", "backquotes"],
)
@pytest.mark.parametrize("driver", ["vendor", "auto"])
def test_a_named_library_that_does_not_load_says_why(tmp_path, make, reason, driver):
    named = make(tmp_path)
    info, stderr = run_python(
        REPORT, driver=driver, library_dir=None, env_extra={"FRAMELANE_DRIVER_LIBRARY": named}, cwd=tmp_path
    )
    assert info["reason"].startswith(f"FRAMELANE_DRIVER_LIBRARY={named}: ") and reason in info["reason"]
    assert info["library"] is None
    assert not (tmp_path / "ran").exists()  # a path, never a command
    if driver == "vendor":
        assert info["cards"] == [] and len(stderr.splitlines()) == 1 and info["reason"] in stderr
    else:
        assert info["driver"] == "virtual" and len(info["cards"]) == 2 and stderr == ""


def test_installed_places_are_tried_after_the_search(tmp_path):
    # A Python whose loader does not search /usr/lib or /usr/lib64 still finds a
    # driver installed there: the loader's own trace shows the order of the tries.
    code = REPORT.replace("print(json.dumps(info))", "print(json.dumps(info), flush=True)")
    info, stderr = run_python(code, driver="auto", library_dir=tmp_path, env_extra={"LD_DEBUG": "files"})
    tried = [
        line.split("file=", 1)[1].split()[0]
        for line in stderr.splitlines()
        if "file=" in line and "libDeckLinkAPI.so" in line and "dynamically loaded" in line
    ]
    assert tried[:3] == ["libDeckLinkAPI.so", "/usr/lib/libDeckLinkAPI.so", "/usr/lib64/libDeckLinkAPI.so"]
    assert info["reason"] == "libDeckLinkAPI.so not found"
    assert json.loads(json.dumps(info))["driver"] == "virtual"
