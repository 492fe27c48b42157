#pragma once

#include "embedding/BinaryMessenger.h"

#include <QObject>

#include <memory>

namespace zelvo::embedding {

// The message hub between the application and its plug-ins. It lives on the UI thread (create it
// there); it has two ends, and a message sent on one end is handled on the other:
//
//   application  --applicationEnd()->send-->  handler set on pluginEnd()      (calls into a plug-in)
//   plug-in      --pluginEnd()->send------->  handler set on applicationEnd() (events to the app)
//
// Messages and replies always travel as bytes and are always delivered later from the UI thread's
// event loop, never inside send() and never inside the handler that answers, so no side re-enters
// the other. When the hub is destroyed, messages still in flight are dropped; every call the
// application sent that is still unanswered is answered then, with an empty answer.
class Messenger : public QObject {
    Q_OBJECT

public:
    explicit Messenger(QObject* parent = nullptr);
    ~Messenger() override;

    BinaryMessenger* pluginEnd() const;
    BinaryMessenger* applicationEnd() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace zelvo::embedding
