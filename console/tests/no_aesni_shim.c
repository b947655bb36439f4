/* Preloaded by the golden cases named noaesni_*: the processor reports no AES-NI. */
int Check_CPU_support_AES(void) { return 0; }
