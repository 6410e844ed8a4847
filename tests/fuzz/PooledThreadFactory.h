#pragma once

#include "base/objects/Reference.h"
#include "base/threads/IThreadFactory.h"
#include "base/threads/Thread.h"
#include "platform/process/NativeThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Runs each thread object's routine on a worker thread that lives as long as the process, so a
// target that starts a thread per input (a channel engine) pays for an operating-system thread,
// and for the sanitizer's setting up and tearing down of it, once per worker instead of once per
// input. Each routine still runs on a thread of its own, apart from the one that started it: a
// routine started while every worker is busy gets a new worker.
class PooledThreadFactory : public zo::soft::IThreadFactory {
public:
    Reference<zo::soft::IThread> createThread(const Reference<zo::soft::IThreadRoutine>& routine) override {
        return Reference<zo::soft::IThread>(new PooledThread(*this, routine));
    }

private:
    class PooledThread : public zo::soft::IThread {
    public:
        PooledThread(PooledThreadFactory& pool, const Reference<zo::soft::IThreadRoutine>& routine)
            : pool(pool), routine(routine) {}

        bool start() override {
            {
                std::lock_guard<std::mutex> guard(mutex);
                if (started)
                    return false;
                started = true;
            }
            pool.submit(Reference<PooledThread>(this));
            return true;
        }
        void join() override {
            if (isCurrentThread())
                return;
            std::unique_lock<std::mutex> guard(mutex);
            ended.wait(guard, [&] { return !started || done; });
        }
        void setName(const char* name) override {
            if (isCurrentThread())
                platform::NativeThread::setCurrentName(name);
        }
        bool isCurrentThread() override { return running() == this; }

        // On a worker: as the routine's own thread would run it.
        void runHere() {
            running() = this;
            try {
                routine->run();
            } catch (...) {
                logEscapedException("Thread");
            }
            running() = nullptr;
            std::lock_guard<std::mutex> guard(mutex);
            done = true;
            ended.notify_all();
        }

    private:
        static PooledThread*& running() {
            thread_local PooledThread* current = nullptr;
            return current;
        }

        PooledThreadFactory& pool;
        Reference<zo::soft::IThreadRoutine> routine;
        std::mutex mutex;
        std::condition_variable ended;
        bool started = false;
        bool done = false;
    };

    // Every queued routine has a worker that will take it: an idle one claimed here, or a new one.
    void submit(Reference<PooledThread> job) {
        std::lock_guard<std::mutex> guard(mutex);
        jobs.push_back(std::move(job));
        if (idle > 0) {
            --idle;
            queued.notify_one();
        } else {
            // Workers stay until the process ends; the factory is never destroyed.
            std::thread([this] { work(); }).detach();
        }
    }

    void work() {
        std::unique_lock<std::mutex> guard(mutex);
        for (;;) {
            queued.wait(guard, [&] { return !jobs.empty(); });
            Reference<PooledThread> job = std::move(jobs.front());
            jobs.pop_front();
            guard.unlock();
            job->runHere();
            job.release();
            guard.lock();
            ++idle;
        }
    }

    std::mutex mutex;
    std::condition_variable queued;
    std::deque<Reference<PooledThread>> jobs;
    int idle = 0; // workers waiting for a job that no queued job has claimed yet
};
