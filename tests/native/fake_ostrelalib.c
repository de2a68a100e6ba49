/* Stand-ins for ostrelalib of another interface version, without the
 * version export, or without the other exports. */
#if defined(FAKE_NO_VERSION)
__attribute__((visibility("default"))) void pll_core(void) {}
#else
__attribute__((visibility("default"))) int ostrelalib_abi_version(void)
{
    return FAKE_ABI;
}
#endif
