-- The SQL functions of krel_agent_udf.so, with the type of each result. Run once per server,
-- as an account that may create functions, with the library in the server's plugin directory:
--   mariadb -u root < krel_agent_udf.sql
-- To create them again (e.g. after an upgrade), drop them first with krel_agent_udf_drop.sql,
-- made from this file and installed beside it. krel_agent_udf.md is their reference.

-- Web console sessions and login.
CREATE FUNCTION krel_conf_get_session_id RETURNS STRING SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_get_auth RETURNS INTEGER SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_check_session_auth RETURNS INTEGER SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_set_passwd RETURNS INTEGER SONAME 'krel_agent_udf.so';

-- Policies, key-management modes, modes and log switches.
CREATE FUNCTION krel_conf_get_policy RETURNS STRING SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_set_policy RETURNS INTEGER SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_get_kms_mode RETURNS INTEGER SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_set_kms_mode RETURNS INTEGER SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_get_policy_for_kms RETURNS INTEGER SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_get_env RETURNS STRING SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_set_env RETURNS INTEGER SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_get_log_flag RETURNS STRING SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_set_log_flag RETURNS INTEGER SONAME 'krel_agent_udf.so';

-- Table info and the audit log.
CREATE FUNCTION krel_conf_get_tableinfo RETURNS STRING SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_set_tableinfo RETURNS INTEGER SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_get_log RETURNS STRING SONAME 'krel_agent_udf.so';

-- Column bindings, privileges and query rules.
CREATE FUNCTION krel_conf_get_column RETURNS STRING SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_set_column RETURNS INTEGER SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_get_encpriv RETURNS STRING SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_set_encpriv RETURNS INTEGER SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_get_accepriv RETURNS STRING SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_set_accepriv RETURNS INTEGER SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_get_querypriv RETURNS STRING SONAME 'krel_agent_udf.so';
CREATE FUNCTION krel_conf_set_querypriv RETURNS INTEGER SONAME 'krel_agent_udf.so';

-- Data functions for SQL users: no session id (any account that may call them uses them).
CREATE FUNCTION reload_krel RETURNS INTEGER SONAME 'krel_agent_udf.so';
CREATE FUNCTION hash_raw_data RETURNS STRING SONAME 'krel_agent_udf.so';
CREATE FUNCTION hash_b64_data RETURNS STRING SONAME 'krel_agent_udf.so';
CREATE FUNCTION hmac_b64_data RETURNS STRING SONAME 'krel_agent_udf.so';
CREATE FUNCTION data_process_ed_check_str RETURNS STRING SONAME 'krel_agent_udf.so';
CREATE FUNCTION data_process_ed_check_int RETURNS INTEGER SONAME 'krel_agent_udf.so';
CREATE FUNCTION data_process_po_ed RETURNS STRING SONAME 'krel_agent_udf.so';
CREATE FUNCTION getcolumnsizebyotc_krel RETURNS INTEGER SONAME 'krel_agent_udf.so';
