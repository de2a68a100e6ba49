"""A sound device that takes audio at a sound card's pace, for the playback
benchmarks: a PulseAudio daemon of its own with a null sink, which ALSA's
"default" device reaches through the pulse plugin (Debian's
libasound2-plugins) of a home folder of its own.

    with RealTimeSink() as sink:
        subprocess.run([...], env=sink.env)   # plays on ALSA's "default"

The daemon's CPU is no program's: it counts for none of the processes
measured.
"""
import os
import shutil
import subprocess
import tempfile
import time


class RealTimeSink:
    DEVICE = "default"

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="ostrela-sink-")
        runtime = os.path.join(self.home, "pulse")
        os.makedirs(runtime)
        socket = os.path.join(runtime, "native")
        server = "unix:" + socket
        with open(os.path.join(self.home, ".asoundrc"), "w") as f:
            f.write(f'pcm.!default {{ type pulse server "{server}" }}\n'
                    f'ctl.!default {{ type pulse server "{server}" }}\n')
        # clients find the daemon by its address; only the daemon keeps its
        # runtime folder there
        self.env = dict(os.environ, HOME=self.home, PULSE_SERVER=server)
        self.env.pop("XDG_RUNTIME_DIR", None)
        self.daemon_env = dict(self.env, XDG_RUNTIME_DIR=runtime)
        self.log = os.path.join(self.home, "daemon.log")
        self.daemon = None
        self.socket = socket

    def __enter__(self):
        if not shutil.which("pulseaudio"):
            raise RuntimeError("the real-time sink needs PulseAudio: apt-get install pulseaudio")
        with open(self.log, "w") as log:
            self.daemon = subprocess.Popen(
                ["pulseaudio", "--system=false", "--exit-idle-time=-1", "-n", "--daemonize=no", "--use-pid-file=no",
                 "--disable-shm=yes", "--load=module-null-sink sink_name=card",
                 f"--load=module-native-protocol-unix socket={self.socket} auth-anonymous=1"],
                env=self.daemon_env, stdout=subprocess.DEVNULL, stderr=log)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and self.daemon.poll() is None:
            if subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode == 0:
                return self
            time.sleep(0.1)
        self.__exit__(None, None, None)
        with open(self.log) as f:
            raise RuntimeError("the PulseAudio daemon did not come up: " + f.read().strip())

    def __exit__(self, *exc):
        if self.daemon and self.daemon.poll() is None:
            self.daemon.terminate()
            try:
                self.daemon.wait(10)
            except subprocess.TimeoutExpired:
                self.daemon.kill()
                self.daemon.wait()
        shutil.rmtree(self.home, ignore_errors=True)
