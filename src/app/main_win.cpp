// Program entry point. Placeholder until the driver lands.
int wmain(int, wchar_t**)
{
    return 0;
}
