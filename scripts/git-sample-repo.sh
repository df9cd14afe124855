#!/usr/bin/env bash
# Makes the repository the git window is shown and measured on: 3,000 commits on 12 branches ("main" and
# eleven others that fork from it and are merged back now and then), a tag every 250 commits, three
# stashes, an untracked file and a second worktree. The history is the same on every run (fixed dates and
# a fixed random seed); git's own configuration files are left out.
#   scripts/git-sample-repo.sh FOLDER     makes FOLDER/repo and its worktree FOLDER/repo-side
set -euo pipefail
folder=${1:?folder to make the repository in}
commits=${GIT_SAMPLE_COMMITS:-3000}
repo=$folder/repo
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
export GIT_AUTHOR_NAME="Ada Tester" GIT_AUTHOR_EMAIL=ada@example.com
export GIT_COMMITTER_NAME="Ada Tester" GIT_COMMITTER_EMAIL=ada@example.com
export GIT_AUTHOR_DATE="@1700200000 +0000" GIT_COMMITTER_DATE="@1700200000 +0000"
mkdir -p "$folder"
rm -rf "$repo" "$folder/repo-side"
git init -q -b main "$repo"

# The fast-import stream: commit n goes to main or to one of the branches (a branch starts from main's
# tip); one main commit in four merges a branch's tip.
awk -v commits="$commits" 'BEGIN {
    srand(42)
    authors[0] = "Ada Tester"; authors[1] = "Grace Hopper"; authors[2] = "Alan Kay"; authors[3] = "Barbara Liskov"
    words[0] = "graph"; words[1] = "lanes"; words[2] = "status"; words[3] = "refs"; words[4] = "watcher"
    words[5] = "detail"; words[6] = "badges"; words[7] = "stash"; words[8] = "worktree"; words[9] = "reflog"
    for (mark = 1; mark <= commits; mark++) {
        branch = mark == 1 ? 0 : int(rand() * 12)
        merged = 0
        if (branch == 0 && mark > 1 && int(rand() * 4) == 0) {
            candidate = 1 + int(rand() * 11)
            merged = tip[candidate]
        }
        parent = tip[branch] ? tip[branch] : tip[0]
        ref = branch == 0 ? "refs/heads/main" : sprintf("refs/heads/feature-%02d", branch)
        time = 1600000000 + mark * 3600
        author = authors[mark % 4]
        email = tolower(substr(author, 1, index(author, " ") - 1)) "@example.com"
        if (merged && merged != parent)
            subject = sprintf("Merge feature-%02d into main", candidate)
        else
            subject = sprintf("Tune the %s for case %d", words[mark % 10], mark)
        printf "commit %s\nmark :%d\n", ref, mark
        printf "author %s <%s> %d +0000\ncommitter %s <%s> %d +0000\n", author, email, time, author, email, time
        printf "data %d\n%s\n", length(subject), subject
        if (parent) printf "from :%d\n", parent
        if (merged && merged != parent) printf "merge :%d\n", merged
        line = sprintf("line %d\n", mark)
        printf "M 644 inline src/file-%02d.txt\ndata %d\n%s\n", branch, length(line), line
        tip[branch] = mark
        if (mark % 250 == 0)
            printf "reset refs/tags/v%d.%d\nfrom :%d\n\n", mark / 1000, (mark % 1000) / 250, tip[0]
    }
}' | git -C "$repo" fast-import --quiet

git -C "$repo" reset -q --hard main
for stash in 1 2 3; do
    printf 'draft %d\n' "$stash" >>"$repo/src/file-00.txt"
    git -C "$repo" stash push -q -m "draft $stash of the graph notes"
done
printf 'scratch\n' >"$repo/notes.txt"
git -C "$repo" worktree add -q "$folder/repo-side" feature-01
echo "$repo"
