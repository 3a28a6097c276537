// The DLL's entry routine: nothing to set up or tear down, so every reason reports success.
#if defined(_WIN32)
extern "C" int __stdcall DllMain(void * /*instance*/, unsigned long /*reason*/, void * /*reserved*/) {
  return 1;
}
#endif
