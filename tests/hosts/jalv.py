#!/usr/bin/python3
# Runs the LV2 in jalv on a JACK server of its own (the dummy driver, so no
# sound card): a JACK client plays the test signal into jalv and another
# records what comes back in the same cycles, at the defaults and after
# jalv's console set every control; the console's end of input must end jalv
# cleanly. Then jalv.gtk3 must show the plug-in's own editor, painted, in
# its window, and end cleanly on an interrupt. jalv.gtk3 needs an X display.
# SPDX-License-Identifier: GPL-3.0-or-later
import array
import os
import signal
import subprocess
import threading

import jack

import fold
from display import picture, windows
from host import Failure, Host, until

URI = "urn:tallowby:mirrowen"
BLOCK = 1024          # long cycles leave the Python clients ample time
EDITOR_SIZE = (500, 228)
# Pixels of the editor at rest, relative to its top-left corner: the
# background and a knob's panel.
EDITOR_PIXELS = {(4, 4): 0x101d19, (495, 224): 0x101d19, (71, 189): 0x1e332b}


class Loop:
    """Two JACK clients around jalv: one plays a take into its inputs, the
    other records its outputs. Both run in every cycle, the recorder after
    jalv, so each recorded block is jalv's answer to the block played in
    the same cycle, found by the cycle's frame time."""

    def __init__(self, server):
        self.take = None
        self.lock = threading.Lock()
        self.blocks = []
        self.xruns = 0
        self.player = jack.Client("mirrowen-player", use_exact_name=True, no_start_server=True, servername=server)
        self.recorder = jack.Client("mirrowen-recorder", use_exact_name=True, no_start_server=True, servername=server)
        self.outputs = [self.player.outports.register(f"out_{n}") for n in (1, 2)]
        self.inputs = [self.recorder.inports.register(f"in_{n}") for n in (1, 2)]
        self.player.set_process_callback(self.play_block)
        self.recorder.set_process_callback(self.record_block)
        self.recorder.set_xrun_callback(self.count_xrun)
        self.silence = bytes(4 * BLOCK)

    def count_xrun(self, delay):
        self.xruns += 1

    def play_block(self, frames):
        now, take = self.player.last_frame_time, self.take
        if take is not None and take["start"] is None:
            take["start"] = now
        for n, port in enumerate(self.outputs):
            if take is None:
                port.get_buffer()[:] = self.silence[:4 * frames]
                continue
            at = 4 * (now - take["start"])
            chunk = take["data"][n][at:at + 4 * frames]
            port.get_buffer()[:] = chunk + self.silence[:4 * frames - len(chunk)]

    def record_block(self, frames):
        block = (self.recorder.last_frame_time, [bytes(port.get_buffer()) for port in self.inputs])
        with self.lock:
            self.blocks.append(block)
            # Recording goes on between takes too; a minute and a half is kept.
            del self.blocks[:-4096]

    def start(self, plugin):
        self.player.activate()
        self.recorder.activate()
        for n in (1, 2):
            self.player.connect(f"mirrowen-player:out_{n}", f"{plugin}:audio_in_{n}")
            self.recorder.connect(f"{plugin}:audio_out_{n}", f"mirrowen-recorder:in_{n}")

    def close(self):
        for client in (self.player, self.recorder):
            client.deactivate()
            client.close()

    def latest(self):
        with self.lock:
            return self.blocks[-1] if self.blocks else None

    def play(self, channels, what):
        """Plays channels once and returns what jalv gave back for them."""
        frames = len(channels[0])
        with self.lock:
            self.blocks.clear()
        take = {"start": None, "data": [channel.tobytes() for channel in channels]}
        self.take = take

        def recorded_all():
            last = self.latest()
            return take["start"] is not None and last is not None and last[0] + BLOCK >= take["start"] + frames

        until(recorded_all, 10, f"{what}: the recording")
        self.take = None
        with self.lock:
            blocks = [(t, data) for t, data in self.blocks if t >= take["start"]]
        times = [t for t, _ in blocks]
        if times[0] != take["start"] or any(b - a != BLOCK for a, b in zip(times, times[1:])):
            raise Failure(f"{what}: JACK skipped cycles ({self.xruns} xruns): the recording has gaps")
        recorded = []
        for n in range(2):
            channel = array.array("f")
            channel.frombytes(b"".join(data[n] for _, data in blocks)[:4 * frames])
            recorded.append(channel)
        return recorded


def console(host, loop):
    """jalv's text console: plays at the defaults, sets every control from
    the console, plays again, and ends jalv by ending its input."""
    jalv = host.start(["jalv", "-n", "mirrowen", "-x", URI], "jalv", stdin=subprocess.PIPE)
    until(lambda: len(loop.player.get_ports("mirrowen:audio_")) == 4 or jalv.poll() is not None,
          20, "jalv's JACK ports")
    if jalv.poll() is not None:
        raise Failure(f"jalv ended with status {jalv.returncode} before making its JACK ports")
    loop.start("mirrowen")
    host.check_samples("jalv's output", loop.play(host.signal, "jalv at the defaults"), fold.DEFAULTS)

    for symbol in ("gain", "bias", "mix", "output"):
        jalv.stdin.write(f"set {symbol} {fold.OTHER[symbol]:g}\n".encode())
    jalv.stdin.flush()
    # The console sets the controls one after another, in that order, and
    # silence comes out folded at Bias, Mix and Output: once it reads as
    # at the new setting, every control is in.
    silence = fold.fold_channel(array.array("f", bytes(4 * BLOCK)), fold.OTHER).tobytes()
    until(lambda: (loop.latest() or (0, [b""]))[1][0] == silence, 10, "the console's settings reaching the plug-in")
    host.check_samples("jalv's output after the console set every control",
                       loop.play(host.signal, "jalv at the console's settings"), fold.OTHER)

    jalv.stdin.close()
    host.wait(jalv, "jalv, its console's input ended,", timeout=10)
    host.passed("jalv ended cleanly at the end of its console's input")


def editor(host):
    """jalv.gtk3 shows the plug-in's X11 editor embedded in its window."""
    gtk = host.start(["jalv.gtk3", "-n", "mirrowen-editor", "-x", URI], "jalv.gtk3")

    def embedded_editor():
        if gtk.poll() is not None:
            raise Failure(f"jalv.gtk3 ended with status {gtk.returncode} before showing the editor")
        tree = windows()
        tops = [i for i, (_, name, _, _, depth) in enumerate(tree) if name == "Mirrowen" and depth <= 5]
        for top in tops:
            for window, _, width, height, depth in tree[top + 1:]:
                if depth <= tree[top][4]:
                    break
                if (width, height) == EDITOR_SIZE:
                    return window
        return None

    window = until(embedded_editor, 20, "a 500 by 228 editor inside jalv.gtk3's \"Mirrowen\" window")
    seen = {}

    def painted():
        seen.update(picture(window, EDITOR_PIXELS))
        return seen and all(seen.get(point) == colour for point, colour in EDITOR_PIXELS.items())

    try:
        until(painted, 10, "the editor's colours")
    except Failure:
        raise Failure("the editor's window shows " + ", ".join(
            f"({x}, {y}): expected 0x{colour:06x}, found {'nothing' if (x, y) not in seen else f'0x{seen[(x, y)]:06x}'}"
            for (x, y), colour in EDITOR_PIXELS.items()))
    host.passed("jalv.gtk3 shows the editor, 500 by 228, painted in its colours")
    gtk.send_signal(signal.SIGINT)
    host.wait(gtk, "jalv.gtk3, interrupted,", timeout=10)
    host.passed("jalv.gtk3 ended cleanly when interrupted")


def main():
    with Host("jalv", "Runs the LV2 in jalv and jalv.gtk3 on a JACK server of its own.") as host:
        host.write_signal()
        server = f"mirrowen-hosts-{os.getpid()}"
        host.env.update({"JACK_DEFAULT_SERVER": server, "JACK_NO_START_SERVER": "1"})
        os.environ.update({"JACK_DEFAULT_SERVER": server, "JACK_NO_START_SERVER": "1"})
        # Synchronous, with a generous time limit for each client: a cycle
        # waits for the Python clients even on a loaded machine, rather than
        # going on without them and leaving a gap in the recording.
        host.start(["jackd", "--name", server, "--no-realtime", "--sync", "--timeout", "5000",
                    "-d", "dummy", "--rate", str(fold.RATE), "--period", str(BLOCK)], "jackd")

        # libjack's own messages, such as each failed try to connect while
        # the server starts, go to a log rather than the terminal.
        messages = open(host.log("jack-clients"), "a")
        jack.set_error_function(lambda text: print(text, file=messages, flush=True))
        jack.set_info_function(lambda text: print(text, file=messages, flush=True))

        def connect():
            try:
                return Loop(server)
            except jack.JackError:
                return None

        loop = until(connect, 20, f"the JACK server {server}", step=0.2)
        try:
            console(host, loop)
            editor(host)
        finally:
            loop.close()


if __name__ == "__main__":
    main()
