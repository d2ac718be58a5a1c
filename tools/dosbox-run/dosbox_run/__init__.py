"""Running DOS programs in a headless DOSBox with a peer on its serial line.

A session runs DOS programs in a headless DOSBox whose COM port is DOSBox's
nullmodem (transparent:0) on a loopback address, with a peer listening on
the far end: kavrel-modem (ModemProcess) or a peer in this process
(NullmodemPeer and its kinds). The DOS commands of a session go into
C:\\RUN.BAT; results come back through files in C: (redirected output,
exit codes noted by `if errorlevel` lines) and through what the peer saw.
DOSBox's own exit status says nothing.

Each run is in its own temporary folder (kept when it fails, with a dump
of what the folder and the peers hold) and its own port, so runs may go
in parallel. Every process started here (DOSBox, kavrel-modem, and what a
peer starts) is bounded by its own time limit and ended here on every path.

run-demo (kavrel_demo.py beside this file) and the end-to-end cases of the
DOS programs are built on it. Standard library only.

session: a DOSBox session (its C:, RUN.BAT, its configuration) and the
  processes started for it; peers: what sits on the far end of its line
  (kavrel-modem, a peer in this process); runner: a case run in a folder
  of its own, its failure dump, and a case file's command line.
"""
