// The shared library does no work of its own when it is loaded or unloaded: every object it needs is
// made by its callers, so that loading it never fails and unloading it never waits.
