#include "gui/platform/serial_fills.hpp"

#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The pool's only thread is held until the UI thread has painted a tall translucent box, a stroke about it
// and a scaled image: were any of those blends handed to the pool, the painting would wait for the hold
// to give up.
TEST(SerialFills, TheUiThreadPaintsWithoutWaitingForThePool)
{
    gui::detail::keep_fills_on_ui_thread();
    QThreadPool& pool = *QThreadPool::globalInstance();
    const int threads = pool.maxThreadCount();
    pool.setMaxThreadCount(1);
    QSemaphore started, hold;
    std::atomic<bool> gave_up = false;
    pool.start([&] {
        started.release();
        gave_up = !hold.tryAcquire(1, 5000);
    });
    started.acquire();

    QImage image(480, 900, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QImage picture(64, 64, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(20, 200, 90, 160));
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setBrush(QColor(40, 80, 200, 120));
        painter.setPen(QPen(QColor(250, 250, 250, 200), 1.5));
        painter.drawRoundedRect(QRectF(10.5, 10.5, 400.25, 860.5), 14, 14);
        painter.drawImage(QRectF(20.5, 30.25, 420, 800), picture);
    }
    hold.release();
    pool.waitForDone();
    pool.setMaxThreadCount(threads);
    EXPECT_FALSE(gave_up) << "the painting waited for the pool";
    EXPECT_NE(image.pixel(200, 400), 0u);
}

// Any other thread gets Qt's own answer: a pool thread is one, a thread of our own is not.
TEST(SerialFills, OtherThreadsKeepQtsAnswer)
{
    gui::detail::keep_fills_on_ui_thread();
    QThreadPool& pool = *QThreadPool::globalInstance();
    EXPECT_TRUE(pool.contains(QThread::currentThread())) << "the UI thread";
    std::atomic<bool> inside = false;
    QSemaphore ran;
    pool.start([&] {
        inside = pool.contains(QThread::currentThread());
        ran.release();
    });
    ran.acquire();
    EXPECT_TRUE(inside) << "a pool thread";
    bool outside = true;
    std::thread worker([&] { outside = pool.contains(QThread::currentThread()); });
    worker.join();
    EXPECT_FALSE(outside) << "a thread of our own";
    pool.waitForDone();
}

} // namespace
