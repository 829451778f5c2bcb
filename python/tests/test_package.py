"""The package around the compiled module: its version, its exports and its type stubs."""
import ast
import os
import re

import cac

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
PACKAGE = os.path.dirname(cac.__file__)


def stub():
    with open(os.path.join(PACKAGE, "__init__.pyi")) as f:
        return ast.parse(f.read())


def public(names):
    return {n for n in names if not n.startswith("_")}


def stub_members(node):
    """Names a stub's class or module body defines, and their docstrings (None for a name
    given by an annotation or an assignment, which has none of its own)."""
    out = {}
    for item in node.body:
        if isinstance(item, (ast.FunctionDef, ast.ClassDef)):
            out[item.name] = ast.get_docstring(item)
        elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
            out[item.target.id] = None
        elif isinstance(item, ast.Assign):
            out.update({t.id: None for t in item.targets if isinstance(t, ast.Name)})
    return out


def test_version_is_the_projects():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        want = re.search(r"project\(cac\s+VERSION\s+([0-9.]+)", f.read()).group(1)
    assert cac.__version__ == want


def test_the_stubs_name_exactly_what_the_package_exports():
    tree = stub()
    names = stub_members(tree)
    assert public(names) | {"__version__"} == public(dir(cac)) | {"__version__"} == set(cac.__all__) | {"__version__"}
    assert "__version__" in names
    for node in tree.body:
        if not isinstance(node, ast.ClassDef) or node.name.startswith("_"):
            continue
        cls = getattr(cac, node.name)
        # The same bases (a compiled class's is pybind11's, which a stub leaves out).
        bases = [b.__name__ for b in cls.__bases__ if b.__name__ != "pybind11_object"]
        assert [ast.unparse(b) for b in node.bases] == bases, node.name
        members = stub_members(node)
        inherited = set().union(*(dir(b) for b in cls.__bases__))
        runtime = public(set(dir(cls)) - inherited)
        # A name given by annotation alone is an instance's (LibraryError.lines).
        declared = public(n for n, doc in members.items() if doc is not None)
        assert declared == runtime, node.name


def test_every_stub_has_a_docstring():
    tree = stub()
    assert ast.get_docstring(tree)
    missing = []
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)) and not node.name.startswith("_"):
            if not ast.get_docstring(node):
                missing.append(node.name)
        if isinstance(node, ast.FunctionDef) and node.name == "__init__" and not ast.get_docstring(node):
            missing.append("__init__")
    assert not missing
    # The runtime objects carry documentation too.
    for name in cac.__all__:
        assert getattr(cac, name).__doc__, name


def test_the_package_is_typed_and_its_classes_are_shown_as_the_packages():
    assert os.path.isfile(os.path.join(PACKAGE, "py.typed"))
    for name in cac.__all__:
        obj = getattr(cac, name)
        if isinstance(obj, type):
            assert obj.__module__ == "cac", name
