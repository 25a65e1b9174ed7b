// A setup program's own step in C#: the DLL of the process's bitness from the release's x86 or
// x64 folder beside the program, then its stdcall exports. Any bitness: an AnyCPU program runs
// 64-bit on 64-bit Windows, where the x86 DLL would not load (BadImageFormatException), so the
// folder is chosen before the first call, and each DllImport binds to the library already loaded
// under its name.
//
//   TovrikNativeImages.Install(setupFolder, "--list \"" + app + "\\assemblies.txt\" \"" + app + "\"")

using System;
using System.ComponentModel;
using System.IO;
using System.Runtime.InteropServices;

public static class TovrikNativeImages
{
    [DllImport("TOVRIK.DLL", CharSet = CharSet.Unicode, ExactSpelling = true)]
    static extern int InstallNativeImagesW(string arguments);

    [DllImport("TOVRIK.DLL", CharSet = CharSet.Unicode, ExactSpelling = true)]
    static extern int UninstallNativeImagesW(string arguments);

    [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
    static extern IntPtr LoadLibraryW(string path);

    static void Load(string setupFolder)
    {
        string platform = Environment.Is64BitProcess ? "x64" : "x86";
        string dll = Path.Combine(setupFolder, platform, "TOVRIK.DLL");
        if (LoadLibraryW(dll) == IntPtr.Zero)
            throw new Win32Exception(Marshal.GetLastWin32Error(), dll);
    }

    // 0: every assembly done; 1: some not (with --log, the log says which and why); 2: nothing
    // started.
    public static int Install(string setupFolder, string arguments)
    {
        Load(setupFolder);
        return InstallNativeImagesW(arguments);
    }

    public static int Uninstall(string setupFolder, string arguments)
    {
        Load(setupFolder);
        return UninstallNativeImagesW(arguments);
    }
}
