"""Spell checking: a misspelt word typed into the page is offered corrections
in the page's context menu, in English when the locale names no language
with a dictionary (the tests run in C.UTF-8)."""
import pytest

from harness.atspi import ATSPI_ENV
from harness.desktop import start

pytestmark = pytest.mark.needs_app

TEXT_AREA = ('<textarea id="t" spellcheck="true" style="position:fixed;left:0;top:0;width:100%;height:100%;'
             'font-size:40px;margin:0;padding:4px;border:0"></textarea>'
             "<script>document.getElementById('t').focus();</script>")


def test_a_misspelt_word_gets_suggestions_in_the_context_menu(desktop, site, atspi):
    site.page("/", TEXT_AREA, title="Write")
    app, window, _ = start(desktop, site, extra_env=ATSPI_ENV)
    d = desktop.display
    # Below the title and menu bars, over the first word.
    d.run("xdotool", "mousemove", "--window", str(window), "40", "100")
    d.run("xdotool", "click", "1")
    d.run("xdotool", "type", "--delay", "50", "recieve ")
    d.run("xdotool", "mousemove", "--window", str(window), "40", "100", "click", "3")
    items = atspi.popup_menu(app)
    # The dictionary's guesses come first, then what may be done with the word.
    assert "Ignore Spelling" in items and "Learn Spelling" in items, items
    guesses = items[:items.index("Ignore Spelling")]
    assert guesses and all(g.isalpha() and g.islower() and g != "recieve" for g in guesses), items
