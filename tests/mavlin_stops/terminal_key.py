# Runs the program on a fresh pseudo-terminal as its controlling terminal and foreground job,
# waits for its "press any key to stop", then either types one key without Enter or sends a
# signal. Prints one line of key=value results for the test to check.
import os, select, signal, sys, termios, time, fcntl

how = sys.argv[1]  # "key" or a signal number
argv = sys.argv[2:]

master, slave = os.openpty()
before = termios.tcgetattr(slave)
pid = os.fork()
if pid == 0:
    os.close(master)
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    for fd in (0, 1, 2):
        os.dup2(slave, fd)
    os.execv(argv[0], argv)

out = b""
def drain(timeout):
    global out
    r, _, _ = select.select([master], [], [], timeout)
    if r:
        try:
            out += os.read(master, 65536)
        except OSError:
            pass

end = time.time() + 15
while b"press any key to stop" not in out and time.time() < end:
    drain(0.1)
# The command switches the terminal to single keys when it first looks for a key, within its
# first statistics interval or two; a slow (sanitizer) build takes longer than a quick one.
def single_keys():
    mode = termios.tcgetattr(slave)[3]
    return (mode & termios.ICANON) == 0 and (mode & termios.ECHO) == 0

drain(1.5)  # a statistics line or two
end = time.time() + 5
while not single_keys() and time.time() < end:
    drain(0.1)
single_key = single_keys()
suspend = ""
if how == "suspend":
    # Ctrl-Z: while suspended the shell's settings are back; they go again when it resumes.
    os.kill(pid, signal.SIGTSTP)
    stopped = False
    end = time.time() + 5
    while time.time() < end:
        done, st = os.waitpid(pid, os.WNOHANG | os.WUNTRACED)
        if done == pid and os.WIFSTOPPED(st):
            stopped = True
            break
        time.sleep(0.02)
    suspended = termios.tcgetattr(slave)
    os.kill(pid, signal.SIGCONT)
    time.sleep(0.5)
    drain(0.1)
    resumed = termios.tcgetattr(slave)
    suspend = " suspended=%d suspended_restored=%d resumed_single_key=%d" % (
        stopped, suspended == before, (resumed[3] & (termios.ICANON | termios.ECHO)) == 0)
    how = "key"
start = time.time()
if how == "key":
    os.write(master, b"x")
else:
    os.kill(pid, int(how))
status = None
while time.time() < start + 15:
    drain(0.05)
    done, st = os.waitpid(pid, os.WNOHANG)
    if done == pid:
        status = st
        break
took = time.time() - start
drain(0.2)
after = termios.tcgetattr(slave)
code = os.waitstatus_to_exitcode(status) if status is not None else "hung"
if status is None:
    os.kill(pid, signal.SIGKILL)
print("ready=%d single_key=%d exit=%s took=%.2f restored=%d%s" % (
    b"press any key to stop" in out, single_key, code, took, after == before, suspend))
sys.stdout.write(out.decode("utf-8", "replace"))
