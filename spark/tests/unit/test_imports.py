"""No module of natjoin_spark imports, directly or through others, a module
that imports it back: the modules' imports, read from their source (those
made only for type checking too), make no circle."""

import ast
import pathlib

PACKAGE = pathlib.Path(__file__).parents[2] / "natjoin_spark"


def imported(source, modules):
    """The modules of `modules` (the package's, by name) that `source`
    imports."""
    out = set()
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.Import):
            names = [a.name.split(".") for a in node.names]
        elif isinstance(node, ast.ImportFrom):
            base = (node.module or "").split(".") if node.module else []
            if node.level == 0 and base[:1] != ["natjoin_spark"]:
                continue
            names = [base + [a.name] for a in node.names]
        else:
            continue
        for name in names:
            if name[:1] == ["natjoin_spark"]:
                name = name[1:]
            if name and name[0] in modules:
                out.add(name[0])
    return out


def circles(graph):
    """The modules of `graph` (module: the modules it imports) that import
    themselves through others."""

    def reached(start):
        seen, todo = set(), list(graph[start])
        while todo:
            m = todo.pop()
            if m not in seen:
                seen.add(m)
                todo.extend(graph.get(m, ()))
        return seen

    return sorted(m for m in graph if m in reached(m))


def package_graph():
    modules = {p.stem for p in PACKAGE.glob("*.py")}
    return {p.stem: imported(p.read_text(), modules) for p in PACKAGE.glob("*.py")}


def test_imports_and_circles_are_found():
    source = (
        "from typing import TYPE_CHECKING\n"
        "from . import a as A\n"
        "from .b import x\n"
        "from natjoin_spark.c import y\n"
        "import natjoin_spark.d\n"
        "if TYPE_CHECKING:\n"
        "    from .e import z\n"
    )
    assert imported(source, {"a", "b", "c", "d", "e", "f"}) == {"a", "b", "c", "d", "e"}
    assert circles({"a": {"b"}, "b": {"c"}, "c": {"a"}, "d": {"a"}}) == ["a", "b", "c"]
    assert circles({"a": {"b"}, "b": set(), "c": {"a", "b"}}) == []


def test_no_module_imports_one_that_imports_it_back():
    graph = package_graph()
    assert {"budget", "cli", "header", "job"} <= graph.keys()
    assert {"budget", "header"} <= graph["job"]
    assert circles(graph) == []
