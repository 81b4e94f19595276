// The program's entry: the engine plug-ins registered before anything touches the engine, the
// application object, the event loop, and the plug-ins unregistered after it.
#include "TessarineApp.h"

#include "krosigmoid.h"

int main(int argc, char** argv)
{
    kroPlugin(kroThreadedExtensions(-1, 0));
    kroPlugin(kroSigmoidals());
    int result;
    {
        TessarineApp app(argc, argv);
        result = app.exec();
    }
    kroUnregisterPlugins();
    return result;
}
