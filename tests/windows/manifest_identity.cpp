// manifest_identity PROGRAM.exe
// Reads a program's application manifest as the loader does, through an
// activation context made from its manifest resource (CreateActCtxA with
// resource 1, QueryActCtxW), and prints the program's assembly identity as
// the system encodes it, one line:
//   identity: NAME,processorArchitecture="x86",type="win32",version="1.0.0.0"
// Exits 1 when no activation context can be made from the manifest or it
// names no identity.
#include <windows.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: manifest_identity PROGRAM.exe\n");
        return 2;
    }
    ACTCTXA request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = argv[1];
    request.lpResourceName = MAKEINTRESOURCEA(1);
    HANDLE context = CreateActCtxA(&request);
    if (context == INVALID_HANDLE_VALUE) {
        std::printf("no activation context from the manifest (%lu)\n", GetLastError());
        return 1;
    }
    // The program's own assembly is the first of the context.
    DWORD index = 1;
    SIZE_T needed = 0;
    QueryActCtxW(0, context, &index, AssemblyDetailedInformationInActivationContext, nullptr, 0,
                 &needed);
    std::vector<unsigned char> buffer(needed ? needed : 1);
    if (needed == 0 || !QueryActCtxW(0, context, &index,
                                     AssemblyDetailedInformationInActivationContext,
                                     buffer.data(), buffer.size(), &needed)) {
        std::printf("the activation context gives no assembly (%lu)\n", GetLastError());
        ReleaseActCtx(context);
        return 1;
    }
    const auto* assembly =
        reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(buffer.data());
    int status = 0;
    if (!assembly->lpAssemblyEncodedAssemblyIdentity) {
        std::printf("the assembly has no identity\n");
        status = 1;
    } else {
        std::printf("identity: %ls\n", assembly->lpAssemblyEncodedAssemblyIdentity);
    }
    ReleaseActCtx(context);
    return status;
}
