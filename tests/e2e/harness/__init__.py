"""End-to-end harness for the nilo-ai desktop application.

The harness drives the real program from outside: an X server of its own
(Xvfb), a private D-Bus session, private HOME/XDG folders, local https servers
trusted through a test CA, and observation of what the program shows the
world (pages reporting back, stderr lines, X11 geometry, files, D-Bus calls).
"""
