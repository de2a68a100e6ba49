// A stand-in for the shared pool's strip jobs: jobs handed over are held
// until the test finishes them; each result value tells its pixel column.
#pragma once

#include "spectrum/spectrum_tileset.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The index into `jobs`, in order of submission, is what a test passes to finish(). A Job is
// shared by this list and the Pending handed out for it, so a change to ready or error is seen
// through that Pending at once.
struct FakePool {
    struct Job {
        spectrum_worker::StripJob job;
        bool ready = false;
        std::optional<std::string> error;
    };
    std::vector<std::shared_ptr<Job>> jobs;

    class Pending final : public spectrum_tileset::PendingStrip {
    public:
        explicit Pending(std::shared_ptr<Job> job) : job_(std::move(job)) {}
        bool ready() const override { return job_->ready; }
        spectrum_worker::Record get() override
        {
            // Neither waits nor looks at `ready`: a job that is not finished yields its values
            // too.
            if (job_->error)
                throw std::runtime_error(*job_->error);
            spectrum_worker::StripResult r;
            r.key = job_->job.key;
            r.channels = job_->job.read_mode == "ab" && !job_->job.weights ? 2 : 1;
            r.lines = static_cast<std::int64_t>(job_->job.lines.size());
            r.width = job_->job.width;
            r.values.resize(static_cast<std::size_t>(r.channels * r.lines * r.width));
            // The remainder by the width is the pixel column in every line and channel: at width
            // 512, value 513 reads 1.
            for (std::size_t i = 0; i < r.values.size(); ++i)
                r.values[i] = static_cast<spectrum_worker::Half>(static_cast<float>(i % static_cast<std::size_t>(r.width)));
            return r.to_record();
        }

    private:
        std::shared_ptr<Job> job_;
    };

    spectrum_tileset::SubmitStrip submitter()
    {
        // The lambda keeps a bare pointer to this pool, so the pool must stay in place for as long
        // as the submitter is used.
        return [this](spectrum_worker::Record job) -> std::unique_ptr<spectrum_tileset::PendingStrip> {
            jobs.push_back(std::make_shared<Job>(Job{spectrum_worker::StripJob::from_record(job), false, std::nullopt}));
            return std::make_unique<Pending>(jobs.back());
        };
    }
    void finish(std::size_t i, std::optional<std::string> error = std::nullopt)
    {
        // A failed job counts as ready too; its error comes out of get() as a std::runtime_error.
        jobs.at(i)->ready = true;
        jobs.at(i)->error = std::move(error);
    }
    void finish_all()
    {
        for (auto& j : jobs)
            j->ready = true;
    }
    std::size_t unfinished() const
    {
        return static_cast<std::size_t>(std::count_if(jobs.begin(), jobs.end(), [](const auto& j) { return !j->ready; }));
    }
};
