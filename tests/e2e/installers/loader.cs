// A setup program's own step in C#: the DLL of the process's platform from the release's x86, x64
// or arm64 folder beside the program, then its stdcall exports. Any platform: an AnyCPU program
// runs 64-bit on 64-bit Windows, where the x86 DLL would not load (BadImageFormatException), so the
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
        string dll = Path.Combine(setupFolder, Environment.Is64BitProcess ? "x64" : "x86", "TOVRIK.DLL");
        if (LoadLibraryW(dll) != IntPtr.Zero)
            return;
        int error = Marshal.GetLastWin32Error();
        // On ARM64 Windows a 64-bit process may run as ARM64 itself (.NET 6 and later, .NET
        // Framework 4.8.1), and an x64 DLL does not load there (ERROR_BAD_EXE_FORMAT). Asking the
        // loader keeps this buildable for .NET Framework 4.5, which has no RuntimeInformation.
        if (Environment.Is64BitProcess && error == 193)
        {
            dll = Path.Combine(setupFolder, "arm64", "TOVRIK.DLL");
            if (LoadLibraryW(dll) != IntPtr.Zero)
                return;
            error = Marshal.GetLastWin32Error();
        }
        throw new Win32Exception(error, dll);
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
