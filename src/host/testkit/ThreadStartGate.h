#pragma once
// Holds every thread that _beginthreadex makes before its start function, for the scope's
// lifetime (host::setNewThreadsHeld); the held threads start when it ends or on release().
namespace host::testkit {

class ThreadStartGate {
public:
    ThreadStartGate();
    ~ThreadStartGate();
    ThreadStartGate(const ThreadStartGate&) = delete;
    ThreadStartGate& operator=(const ThreadStartGate&) = delete;

    void release();

private:
    bool held_ = true;
};

} // namespace host::testkit
