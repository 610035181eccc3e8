# project-config.json load and write of a large project beside nlohmann.
find_package(nlohmann_json REQUIRED)
rix_add_bench(project_file rix::project nlohmann_json::nlohmann_json)
