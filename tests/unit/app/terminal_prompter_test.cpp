#include "app/terminal_prompter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "manual_queue.h"

namespace corvalin {
namespace {

// A watch the test fires by hand, as the main loop would when input is there:
// the callback runs as a task of the main queue.
struct ManualWatch {
  std::shared_ptr<testing::ManualQueue> main;
  std::shared_ptr<std::function<void()>> readable = std::make_shared<std::function<void()>>();
  int installed = 0;
  WatchInput factory() {
    return [this](int, std::function<void()> callback) -> std::unique_ptr<InputWatch> {
      ++installed;
      *readable = std::move(callback);
      struct Handle final : InputWatch {
        std::shared_ptr<std::function<void()>> slot;
        ~Handle() override { *slot = nullptr; }
      };
      auto handle = std::make_unique<Handle>();
      handle->slot = readable;
      return handle;
    };
  }
  bool active() const { return static_cast<bool>(*readable); }
  void fire() {
    auto callback = *readable;
    ASSERT_TRUE(callback) << "no question is reading input";
    main->runNow(callback);
  }
};

class TerminalPrompterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    output_ = open_memstream(&outputText_, &outputSize_);
  }
  void TearDown() override {
    prompter_.reset();
    std::fclose(output_);
    std::free(outputText_);
    close(master_);
    close(slave_);
  }

  void make(std::optional<ConfirmPolicy> policy, std::optional<std::string> unavailable = std::nullopt) {
    prompter_ = TerminalPrompter::create(TerminalPrompter::Parts{policy, slave_, output_, main_, watch_.factory(),
                                                                 [unavailable](int) { return unavailable; }});
  }

  // Asks from a main queue task, as the server does.
  Prompter::PendingPtr ask(Question question, Prompter::Answer answer) {
    Prompter::PendingPtr pending;
    main_->runNow([&] { pending = prompter_->ask(std::move(question), std::move(answer)); });
    return pending;
  }

  // What the person types on the terminal.
  void type(const std::string& text) { ASSERT_EQ(write(master_, text.data(), text.size()), ssize_t(text.size())); }

  // A fresh output, for a table of cases.
  void resetOutput() {
    std::fclose(output_);
    std::free(outputText_);
    outputText_ = nullptr;
    outputSize_ = 0;
    output_ = open_memstream(&outputText_, &outputSize_);
  }

  std::string printed() {
    std::fflush(output_);
    return std::string(outputText_, outputSize_);
  }

  std::shared_ptr<testing::ManualQueue> main_ = std::make_shared<testing::ManualQueue>("main");
  ManualWatch watch_{main_};
  int master_ = -1, slave_ = -1;
  std::FILE* output_ = nullptr;
  char* outputText_ = nullptr;
  std::size_t outputSize_ = 0;
  std::shared_ptr<TerminalPrompter> prompter_;
};

TEST_F(TerminalPrompterTest, OnlyTheConfirmWordConfirms) {
  struct Case {
    const char* typed;
    bool confirmed;
  } cases[] = {{"Pair\n", true}, {"  pair \n", true}, {"y\n", false}, {"\n", false}, {"Pairing\n", false}};
  make(ConfirmPolicy::ask);
  for (const auto& c : cases) {
    std::optional<bool> answer;
    auto pending = ask(Question{"Pair?", "text", "Pair"}, [&](bool allowed) { answer = allowed; });
    EXPECT_FALSE(answer);  // never inside ask()
    main_->drain();
    type(c.typed);
    watch_.fire();
    ASSERT_TRUE(answer) << c.typed;
    EXPECT_EQ(*answer, c.confirmed) << c.typed;
    EXPECT_FALSE(watch_.active());
  }
}

TEST_F(TerminalPrompterTest, InputTypedBeforeTheQuestionIsNotItsAnswer) {
  make(ConfirmPolicy::ask);
  type("Pair\n");  // typed ahead, with no question on the screen
  std::optional<bool> answer;
  auto pending = ask(Question{"Pair?", "text", "Pair"}, [&](bool allowed) { answer = allowed; });
  main_->drain();
  type("no\n");
  watch_.fire();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
}

TEST_F(TerminalPrompterTest, DeclaredPoliciesAndMissingTerminalsSayWhatDecided) {
  struct Case {
    std::optional<ConfirmPolicy> policy;
    std::optional<std::string> unavailable;
    bool allowed;
    std::string says;
  } cases[] = {
      {ConfirmPolicy::allow, std::nullopt, true, "Answered \"Pair\" (--confirm allow)"},
      {ConfirmPolicy::deny, std::nullopt, false, "Answered \"Don't Allow\" (--confirm deny)"},
      {std::nullopt, "standard input is not a terminal", false,
       "Answered \"Don't Allow\" (standard input is not a terminal; --confirm allow or deny answers without asking)"},
      {std::nullopt, "running in the background of its terminal", false,
       "Answered \"Don't Allow\" (running in the background of its terminal;"},
      {ConfirmPolicy::ask, "running in the background of its terminal", false,
       "Answered \"Don't Allow\" (running in the background of its terminal)"},
  };
  for (const auto& c : cases) {
    resetOutput();
    make(c.policy, c.unavailable);
    std::optional<bool> answer;
    auto pending = ask(Question{"Pair?", "text", "Pair"}, [&](bool allowed) { answer = allowed; });
    main_->drain();
    ASSERT_TRUE(answer) << c.says;
    EXPECT_EQ(*answer, c.allowed) << c.says;
    EXPECT_NE(printed().find(c.says), std::string::npos) << printed();
    // "(--confirm deny)" only when that option was given.
    EXPECT_EQ(printed().find("(--confirm deny)") != std::string::npos, c.policy == ConfirmPolicy::deny) << printed();
    EXPECT_EQ(watch_.installed, 0);  // nothing was read: no SIGTTIN stop
  }
}

TEST_F(TerminalPrompterTest, OneQuestionAtATimeAndAWithdrawnOneGivesWayToTheNext) {
  make(ConfirmPolicy::ask);
  std::optional<bool> first, second;
  auto one = ask(Question{"First?", "m", "Allow"}, [&](bool allowed) { first = allowed; });
  auto two = ask(Question{"Second?", "m", "Allow"}, [&](bool allowed) { second = allowed; });
  main_->drain();
  EXPECT_NE(printed().find("First?"), std::string::npos);
  EXPECT_EQ(printed().find("Second?"), std::string::npos);
  main_->runNow([&] { one.reset(); });  // the device went away
  main_->drain();
  EXPECT_NE(printed().find("(The question \u201cFirst?\u201d was withdrawn.)"), std::string::npos) << printed();
  EXPECT_NE(printed().find("Second?"), std::string::npos);
  type("allow\n");
  watch_.fire();
  EXPECT_FALSE(first);
  EXPECT_EQ(second, true);
  EXPECT_EQ(prompter_->openCount(), 0u);
}

TEST_F(TerminalPrompterTest, ControlCharactersInQuestionsAreReplaced) {
  make(ConfirmPolicy::deny);
  auto pending =
      ask(Question{"Pair \u201cEvil\x1b[31m\nDevice key 0000-0000-0000\u201d?", "line one\nDevice key ABCD", "Pair"},
          [](bool) {});
  main_->drain();
  const std::string out = printed();
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_NE(out.find("Evil\uFFFD[31m\uFFFDDevice key 0000-0000-0000"), std::string::npos) << out;
  EXPECT_NE(out.find("line one\nDevice key ABCD"), std::string::npos);  // our own line break stays
}

TEST_F(TerminalPrompterTest, ClosedInputDeclines) {
  make(ConfirmPolicy::ask);
  std::optional<bool> answer;
  auto pending = ask(Question{"Pair?", "m", "Pair"}, [&](bool allowed) { answer = allowed; });
  main_->drain();
  // The same descriptor now reads end of input.
  const int empty = open("/dev/null", O_RDONLY);
  ASSERT_EQ(dup2(empty, slave_), slave_);
  close(empty);
  watch_.fire();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
}

}  // namespace
}  // namespace corvalin
