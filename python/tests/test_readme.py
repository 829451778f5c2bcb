"""The README's Python section and docs/python.md, run: their sessions are doctests over the files
they name (made by the commands they name), one session from the README's first block to the
page's last, so that what they show is what a run prints."""
import doctest
import os
import re
import shlex

import pytest

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
PAGE = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "python.md")


def readme():
    with open(README) as f:
        return f.read()


def python_section(text=None):
    text = text or readme()
    start = text.index("\n## Python")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def blocks_of(text, start, part):
    """The Python blocks of `part`, which begins at `start` in `text`, each with the line of the
    text before its first."""
    return [(m.group(1), text.count("\n", 0, start + m.start(1)))
            for m in re.finditer(r"^```python\n(.*?)^```", part, flags=re.S | re.M)]


def python_blocks():
    """The README section's Python blocks, then the page's, each with its file and the line
    before its first."""
    text = readme()
    section = python_section(text)
    with open(PAGE) as f:
        page = f.read()
    return ([(b, README, line) for b, line in blocks_of(text, text.index(section), section)] +
            [(b, PAGE, line) for b, line in blocks_of(page, 0, page)])


def test_the_install_commands_are_the_ones_the_pip_test_runs():
    section = python_section()
    assert "python3 -m venv --system-site-packages" in section
    assert "pip install --no-build-isolation ." in section


def test_the_python_sessions_print_what_they_show(tool, tmp_path, monkeypatch):
    section = python_section()
    blocks = python_blocks()
    assert any(f == README for _, f, _ in blocks) and any(f == PAGE for _, f, _ in blocks)
    assert all(">>>" in b for b, _, _ in blocks), "every Python block is a session"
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
    for i, (block, path, line) in enumerate(blocks):
        test = parser.get_doctest(block, globs, f"{os.path.basename(path)} Python block {i + 1}",
                                  os.path.abspath(path), line)
        out = []
        result = runner.run(test, out=out.append, clear_globs=False)
        if result.failed:
            failures.append("".join(out))
        globs = test.globs  # one session across the blocks, as a reader types them
    assert not failures, "\n".join(failures)
