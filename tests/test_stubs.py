"""The type stubs in stubs/framelane describe the module as it is: mypy's
stubtest finds nothing to report, and every signature and docstring in the
stubs is the one the module gives at run time."""

import ast
import importlib.util
import os
import pathlib
import re
import subprocess
import sys

import pytest

import framelane

# framelane.virtual exists in builds with the virtual cards (the default).
HAS_VIRTUAL = hasattr(framelane, "virtual")

ROOT = pathlib.Path(__file__).resolve().parent.parent
STUBS = ROOT / "stubs"
ALLOWLIST = ROOT / "tests" / "stubtest_allowlist.txt"
STUB_FILES = {"framelane": STUBS / "framelane" / "__init__.pyi"}
if HAS_VIRTUAL:
    STUB_FILES["framelane.virtual"] = STUBS / "framelane" / "virtual.pyi"

needs_mypy = pytest.mark.skipif(
    importlib.util.find_spec("mypy") is None, reason="mypy is not installed (pip install '.[test]')"
)


def _subprocess_env() -> dict:
    env = dict(os.environ)
    # The same framelane this test imported, and the stubs of this checkout.
    module_dir = str(pathlib.Path(framelane.__file__).resolve().parent)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (module_dir, env.get("PYTHONPATH")) if p)
    env["MYPYPATH"] = str(STUBS)
    return env


@needs_mypy
def test_stubtest_finds_nothing(tmp_path):
    # framelane.virtual is checked as framelane's submodule.
    cmd = [
        sys.executable,
        "-m",
        "mypy.stubtest",
        "framelane",
        "--allowlist",
        str(ALLOWLIST),
        "--mypy-config-file",
        str(tmp_path / "none.ini"),
    ]
    if not HAS_VIRTUAL:
        # A build against the vendor's SDK has no virtual cards to describe.
        (tmp_path / "no-virtual.txt").write_text("framelane.virtual\nframelane.virtual.*\n")
        cmd += ["--allowlist", str(tmp_path / "no-virtual.txt")]
    (tmp_path / "none.ini").write_text("[mypy]\n")
    result = subprocess.run(cmd, cwd=tmp_path, env=_subprocess_env(), capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr


@needs_mypy
def test_mypy_accepts_the_stubs_and_the_command(tmp_path):
    # The command is written against the stubs: it type-checks with them.
    cmd = [
        sys.executable,
        "-m",
        "mypy",
        "--no-incremental",
        "--config-file",
        str(tmp_path / "none.ini"),
        str(STUBS / "framelane"),
        str(ROOT / "src" / "framelane_cli"),
    ]
    # Older Pillow releases carry no type information; the command's use of it is not what is checked.
    (tmp_path / "none.ini").write_text("[mypy]\n[mypy-PIL.*]\nignore_missing_imports = True\n")
    result = subprocess.run(cmd, cwd=tmp_path, env=_subprocess_env(), capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr


# --- signatures and docstrings, which stubtest cannot read from pybind11 -----


def _split_top(text: str) -> list[str]:
    parts, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        if ch in "([{<":
            depth += 1
        elif ch in ")]}>":
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    if text[start:].strip():
        parts.append(text[start:].strip())
    return parts


def _runtime_signature(doc: str, name: str):
    """Parameter (name, default or None) pairs and the docstring body of a
    pybind11 function, from the signature line pybind11 writes first."""
    first, _, body = doc.partition("\n")
    m = re.match(rf"{re.escape(name)}\((.*)\) -> .*$", first)
    assert m, f"no signature line in the docstring of {name}: {first!r}"
    params = []
    for part in _split_top(m.group(1)):
        if part in ("/", "*"):
            continue  # markers: unnamed (argN) parameters are positional-only anyway
        pname, _, rest = part.partition(":")
        default = rest.split(" = ", 1)[1].strip() if " = " in rest else None
        params.append((pname.strip(), default))
    return params, body.strip()


def _stub_signature(node: ast.FunctionDef):
    a = node.args
    positional = a.posonlyargs + a.args
    defaults = [None] * (len(positional) - len(a.defaults)) + [ast.unparse(d) for d in a.defaults]
    params = [(arg.arg, d, arg in a.posonlyargs) for arg, d in zip(positional, defaults)]
    params += [
        (arg.arg, ast.unparse(d) if d is not None else None, False) for arg, d in zip(a.kwonlyargs, a.kw_defaults)
    ]
    return params, (ast.get_docstring(node) or "").strip()


def _stub_functions():
    for modname, path in STUB_FILES.items():
        tree = ast.parse(path.read_text())
        for node in tree.body:
            if isinstance(node, ast.FunctionDef):
                yield modname, None, node
            elif isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
                for item in node.body:
                    if isinstance(item, ast.FunctionDef) and not item.name.startswith("__"):
                        if not any(ast.unparse(d) == "property" for d in item.decorator_list):
                            yield modname, node.name, item


def _default_matches(stub_default: str, runtime_default: str, module) -> bool:
    if stub_default == "...":
        return True
    value = eval(stub_default, dict(vars(framelane)), dict(vars(module)))  # noqa: S307 - our own stub text
    return repr(value) == runtime_default


STUBBED = sorted(_stub_functions(), key=lambda t: (t[0], t[1] or "", t[2].name))


@pytest.mark.parametrize(
    "modname,cls,node", STUBBED, ids=[f"{m}.{c + '.' if c else ''}{n.name}" for m, c, n in STUBBED]
)
def test_stub_signature_and_docstring_are_the_modules(modname, cls, node):
    module = sys.modules[modname]
    owner = getattr(module, cls) if cls else module
    runtime = getattr(owner, node.name)
    runtime_params, runtime_doc = _runtime_signature(runtime.__doc__ or "", node.name)
    stub_params, stub_doc = _stub_signature(node)
    assert stub_doc == runtime_doc
    assert len(stub_params) == len(runtime_params), (stub_params, runtime_params)
    for (sname, sdefault, posonly), (rname, rdefault) in zip(stub_params, runtime_params):
        if rname == "self":
            assert sname == "self"
        elif re.fullmatch(r"arg\d+", rname):
            assert posonly, f"{sname}: pybind11 gives it no keyword name, so the stub must make it positional-only"
        else:
            assert sname == rname
            assert not posonly
        assert (sdefault is None) == (rdefault is None), (sname, sdefault, rdefault)
        if sdefault is not None:
            assert _default_matches(sdefault, rdefault, module), (sname, sdefault, rdefault)


def _public_callables(module):
    for name, value in vars(module).items():
        if name.startswith("_") or name == "virtual":
            continue
        if isinstance(value, type):
            for attr, member in vars(value).items():
                if not attr.startswith("_") and callable(member) and not isinstance(member, type(value)):
                    yield f"{name}.{attr}"
        elif callable(value):
            yield name


@pytest.mark.parametrize("modname", sorted(STUB_FILES))
def test_every_runtime_function_and_method_is_stubbed(modname):
    stubbed = {f"{c + '.' if c else ''}{n.name}" for m, c, n in STUBBED if m == modname}
    missing = sorted(set(_public_callables(sys.modules[modname])) - stubbed)
    assert missing == []


def test_stubs_do_not_shadow_the_extension():
    # A stub-only directory named framelane beside the extension (as installed)
    # is no package: Python still imports the extension.
    assert importlib.util.find_spec("framelane").origin == framelane.__file__
    assert framelane.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))
    installed = pathlib.Path(framelane.__file__).resolve().parent / "framelane"
    if installed.is_dir():
        for name in ("__init__.pyi", "virtual.pyi", "py.typed"):
            assert (installed / name).read_bytes() == (STUBS / "framelane" / name).read_bytes(), name
        inits = [p.name for p in installed.iterdir() if p.name.startswith("__init__.") and p.suffix != ".pyi"]
        assert inits == [], "an __init__ module there would shadow the extension"
