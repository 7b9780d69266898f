// A library that exists only in the test program's own folder: the system-library loader must not pick
// it up by name, yet must hand back this very module once the process has loaded it itself.
extern "C" __declspec(dllexport) int dw_planted_marker() {
    return 0x5EED;
}
