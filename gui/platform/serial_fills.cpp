// Qt's raster engine splits every blend of more than about 96 spans (any antialiased box or border taller
// than a few dozen pixels) into parts for the global thread pool and sleeps until they are done, unless the
// painting thread is one of the pool's own. For our frames of many medium boxes the wake-ups cost far more
// than the shared work saves: a fifth of the UI thread's time in the canvas, and the pool's threads beside.
// Qt asks `QThreadPool::contains` whether the painting thread is a pool thread. The program's own definition
// comes first in the dynamic symbol order, so this one answers for Qt: yes for the UI thread, whose fills
// and image conversions then run where they are asked (the same pixels); Qt's answer for every other thread.
#include "gui/platform/serial_fills.hpp"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <dlfcn.h>

namespace {

using Contains = bool (*)(const QThreadPool*, const QThread*);

Contains qt_contains()
{
    static const Contains found
        = reinterpret_cast<Contains>(dlsym(RTLD_NEXT, "_ZNK11QThreadPool8containsEPK7QThread"));
    return found;
}

} // namespace

bool QThreadPool::contains(const QThread* thread) const
{
    const QCoreApplication* application = QCoreApplication::instance();
    if (application && thread && thread == application->thread())
        return true;
    const Contains qt = qt_contains();
    return qt && qt(this, thread);
}

namespace gui::detail {

void keep_fills_on_ui_thread()
{
    (void)qt_contains();
}

} // namespace gui::detail
