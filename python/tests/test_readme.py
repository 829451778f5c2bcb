"""The README's Python section, run: its sessions are doctests over the files they name (made
by the commands they name), so that what the README shows is what a run prints."""
import doctest
import os
import re
import shlex

import pytest

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def readme():
    with open(README) as f:
        return f.read()


def python_section(text=None):
    text = text or readme()
    start = text.index("\n## Python")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def python_blocks():
    """The section's Python blocks, each with the README line before its first."""
    text = readme()
    start = text.index(python_section(text))
    section = python_section(text)
    return [(m.group(1), text.count("\n", 0, start + m.start(1)))
            for m in re.finditer(r"^```python\n(.*?)^```", section, flags=re.S | re.M)]


def test_the_install_commands_are_the_ones_the_pip_test_runs():
    section = python_section()
    assert "python3 -m venv --system-site-packages" in section
    assert "pip install --no-build-isolation ." in section


def test_the_python_sessions_print_what_they_show(tool, tmp_path, monkeypatch):
    section = python_section()
    blocks = python_blocks()
    assert len(blocks) >= 2 and all(">>>" in b for b, _ in blocks), "every Python block is a session"
    # The files that the sessions read, made as their comments say, in a folder of their own.
    monkeypatch.chdir(tmp_path)
    commands = re.findall(r"`cactool (sample [^`]+)`", section)
    assert commands
    for command in commands:
        tool.run(*shlex.split(command))
    (tmp_path / "my.json").write_text(tool.run("tuning").stdout)

    parser, globs = doctest.DocTestParser(), {}
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    failures = []
    for i, (block, line) in enumerate(blocks):
        test = parser.get_doctest(block, globs, f"README Python block {i + 1}", os.path.abspath(README), line)
        out = []
        result = runner.run(test, out=out.append, clear_globs=False)
        if result.failed:
            failures.append("".join(out))
        globs = test.globs  # one session across the blocks, as a reader types them
    assert not failures, "\n".join(failures)
