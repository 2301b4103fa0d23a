#pragma once

#include <QObject>

#include "view/event_loop.h"

namespace quelvane {

// Runs posted work on the thread this object lives in, through Qt's queued invocations. Work
// still queued when the object is destroyed is dropped; the owner joins every thread that
// posts before destroying it.
class QtDispatcher : public QObject, public Dispatcher {
  Q_OBJECT
 public:
  using QObject::QObject;
  void Post(std::function<void()> fn) override {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
  }
};

}  // namespace quelvane
