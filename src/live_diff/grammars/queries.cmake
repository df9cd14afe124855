# Which folders of the grammar packages hold a grammar's C sources, and which query files are compiled in.
set(orvilan_grammar_folders
    tree-sitter-bash
    tree-sitter-css
    tree-sitter-html
    tree-sitter-javascript
    tree-sitter-json
    @tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown
    @tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown-inline
    tree-sitter-python
    tree-sitter-rust
    @tree-sitter-grammars/tree-sitter-toml
    tree-sitter-typescript/typescript
    tree-sitter-typescript/tsx
    @tree-sitter-grammars/tree-sitter-yaml
)
set(orvilan_grammar_query_files
    tree-sitter-bash/queries/highlights.scm
    tree-sitter-css/queries/highlights.scm
    tree-sitter-html/queries/highlights.scm
    tree-sitter-html/queries/injections.scm
    tree-sitter-javascript/queries/highlights.scm
    tree-sitter-javascript/queries/highlights-jsx.scm
    tree-sitter-javascript/queries/injections.scm
    tree-sitter-javascript/queries/locals.scm
    tree-sitter-json/queries/highlights.scm
    @tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown/queries/highlights.scm
    @tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown/queries/injections.scm
    @tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown-inline/queries/highlights.scm
    @tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown-inline/queries/injections.scm
    tree-sitter-python/queries/highlights.scm
    tree-sitter-rust/queries/highlights.scm
    tree-sitter-rust/queries/injections.scm
    @tree-sitter-grammars/tree-sitter-toml/queries/highlights.scm
    tree-sitter-typescript/queries/highlights.scm
    tree-sitter-typescript/queries/locals.scm
    @tree-sitter-grammars/tree-sitter-yaml/queries/highlights.scm
)

# Writes a C++ source that holds every query file above as a text, looked up by its path under
# node_modules (live_diff/syntax_languages.cpp composes the languages from them).
function(orvilan_grammar_queries modules output)
    set(body "// Made by src/live_diff/grammars/queries.cmake from the grammar packages' query files.\n")
    string(APPEND body "#include \"live_diff/grammars/query_files.hpp\"\n\nnamespace live_diff::syntax {\n\n")
    string(APPEND body "const QueryFile QUERY_FILES[] = {\n")
    foreach(file IN LISTS orvilan_grammar_query_files)
        if(NOT EXISTS ${modules}/${file})
            message(FATAL_ERROR "The grammar query ${file} is missing from ${modules}")
        endif()
        file(READ ${modules}/${file} text)
        string(FIND "${text}" ")orvilan_query\"" clash)
        if(NOT clash EQUAL -1)
            message(FATAL_ERROR "The grammar query ${file} holds the text's own delimiter")
        endif()
        string(APPEND body "    { \"${file}\", R\"orvilan_query(${text})orvilan_query\" },\n")
    endforeach()
    string(APPEND body "};\nconst size_t QUERY_FILE_COUNT = sizeof(QUERY_FILES) / sizeof(QUERY_FILES[0]);\n\n")
    string(APPEND body "} // namespace live_diff::syntax\n")
    file(WRITE ${output}.new "${body}")
    file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
endfunction()
